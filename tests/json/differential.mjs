// Differential test: feeds hand-picked and generated documents to json-inspect and to Node's
// JSON.parse, and reports every document where the verdicts differ or where the value written
// back differs from JSON.stringify's (keys sorted by their UTF-8 bytes, as the shell keeps them).
// Usage: node differential.mjs path/to/json-inspect
//
// Where the shell is stricter than Node by design, Node's verdict is corrected before comparing:
//   - bytes that are not UTF-8 (Node would read them as U+FFFD; the shell refuses them),
//   - \u escapes of lone surrogates (a UTF-8 string cannot hold them),
//   - nesting deeper than 512 (the shell's limit).
// Integers beyond 2^53 are kept exact by the shell; such values are compared by value.
import { spawnSync } from 'node:child_process';
import { generator, inspectProgram } from '../support/differential.mjs';

const inspect = inspectProgram('json-inspect');
const maxDepth = 512;

const { random, pick } = generator(0x15017e57);

const corpus = [];  // Buffers
const add = (doc) => corpus.push(Buffer.isBuffer(doc) ? doc : Buffer.from(doc, 'utf8'));
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'latin1') : Buffer.from(p))));

// ---- hand-picked
const scalars = [
  'null', 'true', 'false', '0', '-0', '1', '-1', '0.0', '-0.0', '1.5', '-1.5', '1e3', '1E3', '1e+3', '1e-3', '1.5e300',
  '1e308', '1.7976931348623157e308', '1e309', '-1e309', '2e-308', '5e-324', '1e-400', '-1e-400', '0.1', '0.3',
  '100', '1e21', '1e20', '123456789012345680000', '1e-7', '1e-6', '0.000001', '0.0000001', '123e-20', '4.35',
  '9007199254740991', '9007199254740992', '9007199254740993', '-9007199254740993', '9223372036854775807',
  '9223372036854775808', '-9223372036854775808', '-9223372036854775809', '18446744073709551615',
  '18446744073709551616', '123456789012345678901234567890', '0.1e1', '1.0', '10.000', '1e0', '-1e-0', '0e0', '0E-0',
  '""', '"a"', '"\\"\\\\\\/\\b\\f\\n\\r\\t"', '"\\u0000"', '"\\u001f"', '"\\u007f"', '"\\u00e9"', '"\\u00E9"',
  '"\\u2028\\u2029"', '"\\ud83d\\ude00"', '"\\uD83D\\uDE00"', '"\\ufeff"', '"\\uffff"', '"é€😀"', '"\u007f"',
  '"<script>"', '"\\u003c"', '"\u2028"',
];
for (const s of scalars) add(s);
const invalid = [
  '', ' ', 'nul', 'nulll', 'True', 'FALSE', 'NaN', 'Infinity', '-Infinity', '+1', '01', '-01', '00', '1.', '.1', '1.e3',
  '1e', '1e+', '1E-', '-', '--1', '0x10', '1_000', '1 2', '"', '"abc', '"\\"', '"\\x"', '"\\u12"', '"\\u12g4"',
  '"\\U0041"', "'a'", '"\t"', '"\n"', '"\u0001"', '"\u001f"', '[', ']', '[1', '[1,', '[1,]', '[,1]', '[1 2]', '[1,,2]',
  '{', '}', '{"a"}', '{"a":}', '{"a" 1}', '{"a":1,}', '{,"a":1}', '{a:1}', "{'a':1}", '{1:1}', '{"a":1 "b":2}',
  '{"a"::1}', '[1]]', '{}}', '[] []', '1 // c', '/* c */ 1', '# c\n1', '[1] x', 'undefined', '[undefined]',
  '\u00a01', '1\u00a0', '\ufeff1', '\u000b1', '\u000c1', '[1\u2028]', '"\\ud800"', '"\\udc00"', '"\\ud800\\u0041"',
  '"\\ude00\\ud83d"', '"\\ud83d"x', '"\\ud800\\ud800"',
];
for (const s of invalid) add(s);
const containers = [
  '[]', '{}', '[[]]', '[{}]', '{"a":[]}', ' [ 1 , 2 ] ', '\t{\n"a"\r:\t1\n}\r\n', '{"b":1,"a":2,"c":{"z":0,"y":[3]}}',
  '{"a":1,"a":2}', '{"a":{"x":1},"a":[2]}', '{"":0}', '{"__proto__":{"x":1}}', '{"constructor":1}',
  '{"é":1,"e":2,"z":3,"\\u00e9":4}', '{"😀":1,"\uffff":2,"\ue000":3}', '{"10":1,"9":2,"a":3,"1":4}',
  '[null,true,false,0,"",[],{}]', '{"a":"\\u0000","b":"\\"\\\\"}', '[1e400,-1e400,-0,-0.0]',
];
for (const s of containers) add(s);
// Nesting around the limit.
for (const depth of [1, 2, 100, 511, 512, 513, 1000]) {
  add('['.repeat(depth) + ']'.repeat(depth));
  add('{"a":'.repeat(depth) + '1' + '}'.repeat(depth));
}
add('['.repeat(100000));
// Bytes that are not UTF-8, and UTF-8 at its edges.
const rawStrings = [
  [0x80], [0xbf], [0xc0, 0x80], [0xc1, 0xbf], [0xc2], [0xc2, 0x41], [0xe0, 0x80, 0x80], [0xe0, 0x9f, 0xbf],
  [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf], [0xef, 0xbf, 0xbe], [0xf0, 0x8f, 0xbf, 0xbf], [0xf4, 0x90, 0x80, 0x80],
  [0xf5, 0x80, 0x80, 0x80], [0xff], [0xfe], [0xe2, 0x82], [0xf0, 0x9f, 0x98], [0xc2, 0x80], [0xdf, 0xbf],
  [0xe0, 0xa0, 0x80], [0xef, 0xbf, 0xbf], [0xf0, 0x90, 0x80, 0x80], [0xf4, 0x8f, 0xbf, 0xbf], [0xed, 0x9f, 0xbf],
  [0xee, 0x80, 0x80],
];
for (const raw of rawStrings) {
  add(bytes('"', raw, '"'));
  add(bytes('{"', raw, '":1}'));
  add(bytes('[1', raw, ']'));
}
add(bytes([0xef, 0xbb, 0xbf], '{}'));
add(bytes('"a', [0], 'b"'));
add(bytes('[1', [0], ']'));

// ---- generated: random values, then random edits of some of them
const strings = ['', 'a', 'key', 'é', '😀', '\u2028', '\\"', '\\n', '\\u0041', '\\ud83d\\ude00', '\\u00ff', ' ', '/'];
const numbers = ['0', '-0', '7', '-12', '3.25', '1e5', '-2.5E-3', '1e21', '1e-7', '123456789', '9007199254740993',
  '18446744073709551615', '0.1', '6.02214076e23', '1.5e-10'];
const spaces = ['', '', '', ' ', '\n', '\t', '\r\n  '];
function value(depth) {
  const r = random();
  const ws = () => pick(spaces);
  if (depth > 4 || r < 0.45) {
    const k = random();
    if (k < 0.3) return pick(numbers);
    if (k < 0.6) return `"${pick(strings)}${pick(strings)}"`;
    return pick(['null', 'true', 'false']);
  }
  const n = Math.floor(random() * 4);
  const items = [];
  if (r < 0.7) {
    for (let i = 0; i < n; i++) items.push(ws() + value(depth + 1) + ws());
    return '[' + items.join(',') + ']';
  }
  for (let i = 0; i < n; i++) items.push(`${ws()}"${pick(['a', 'b', 'a', 'é', 'B', '', pick(strings)])}"${ws()}:${ws()}${value(depth + 1)}`);
  return '{' + items.join(',') + '}';
}
const edits = ['', ',', ':', '[', ']', '{', '}', '"', '\\', '-', '0', '1', '.', 'e', '+', ' ', '\u0001', 'u', 'x',
  '/', '\u00e9', '\ud83d\ude00', 'null', 'tru'];
for (let i = 0; i < 3000; i++) {
  let doc = pick(spaces) + value(0) + pick(spaces);
  if (random() < 0.5) {
    const edits_n = 1 + Math.floor(random() * 2);
    for (let e = 0; e < edits_n; e++) {
      const at = Math.floor(random() * (doc.length + 1));
      const cut = random() < 0.5 ? 1 : 0;
      doc = doc.slice(0, at) + pick(edits) + doc.slice(at + cut);
    }
  }
  add(Buffer.from(doc.toWellFormed ? doc.toWellFormed() : doc, 'utf8'));
}

// ---- run json-inspect once over everything
const framed = Buffer.concat(corpus.flatMap((doc) => [Buffer.from(`${doc.length}\n`), doc]));
const run = spawnSync(inspect, [], { input: framed, maxBuffer: 1 << 28 });
if (run.status !== 0) {
  console.error(`json-inspect exited with ${run.status}: ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.toString('utf8').split('\n');
lines.pop();
if (lines.length !== corpus.length) {
  console.error(`json-inspect printed ${lines.length} lines for ${corpus.length} documents`);
  process.exit(1);
}

// ---- the reference
const decoder = new TextDecoder('utf-8', { fatal: true, ignoreBOM: true });
const byBytes = (a, b) => Buffer.compare(Buffer.from(a, 'utf8'), Buffer.from(b, 'utf8'));
function stringify(v) {
  if (Array.isArray(v)) return '[' + v.map(stringify).join(',') + ']';
  if (v !== null && typeof v === 'object')
    return '{' + Object.keys(v).sort(byBytes).map((k) => JSON.stringify(k) + ':' + stringify(v[k])).join(',') + '}';
  return JSON.stringify(v);
}
function depthOf(v) {
  if (v === null || typeof v !== 'object') return 0;
  let d = 0;
  for (const k of Object.keys(v)) d = Math.max(d, depthOf(v[k]));
  return d + 1;
}
const hasLoneSurrogate = (v) =>
  typeof v === 'string' ? /\p{Surrogate}/u.test(v)
    : v !== null && typeof v === 'object' && Object.keys(v).some((k) => hasLoneSurrogate(k) || hasLoneSurrogate(v[k]));
function sameValue(a, b) {
  if (Array.isArray(a)) return Array.isArray(b) && a.length === b.length && a.every((x, i) => sameValue(x, b[i]));
  if (a !== null && typeof a === 'object') {
    if (b === null || typeof b !== 'object' || Array.isArray(b)) return false;
    const ka = Object.keys(a).sort(), kb = Object.keys(b).sort();
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && sameValue(a[k], b[k]));
  }
  return a === b;
}

let mismatches = 0;
const differences = new Map();
const note = (why) => differences.set(why, (differences.get(why) || 0) + 1);
const show = (doc) => JSON.stringify(doc.toString('latin1').slice(0, 120));
corpus.forEach((doc, i) => {
  const line = lines[i];
  const ours = line.startsWith('ok ') ? { ok: true, text: line.slice(3) } : { ok: false, text: line.slice(6) };
  let text, expected, value;
  try {
    text = decoder.decode(doc);
  } catch {
    note('not UTF-8: refused');
    expected = false;
  }
  if (expected === undefined) {
    try {
      value = JSON.parse(text);
      expected = true;
    } catch {
      expected = false;
    }
  }
  if (expected && hasLoneSurrogate(value)) {
    note('lone surrogate: refused');
    expected = false;
  } else if (expected && depthOf(value) > maxDepth) {
    note('nesting beyond the limit: refused');
    expected = false;
  } else if (!expected && !ours.ok && /^\[+$/.test(text || '') && text.length > maxDepth) {
    note('nesting beyond the limit: refused');
  }
  if (ours.ok !== expected) {
    if (++mismatches <= 50) console.log(`VERDICT ${show(doc)}: node ${expected ? 'accepts' : 'refuses'}, json-inspect says ${line.slice(0, 200)}`);
    return;
  }
  if (!ours.ok) {
    if (!/^not valid JSON at byte \d+: ./.test(ours.text)) {
      if (++mismatches <= 50) console.log(`ERROR TEXT ${show(doc)}: ${ours.text}`);
    }
    return;
  }
  const reference = stringify(value);
  if (ours.text === reference) return;
  // Integers beyond 2^53 are exact in the shell and rounded in Node: equal by value.
  if (/\d{16,}/.test(text) && sameValue(JSON.parse(ours.text), JSON.parse(reference))) {
    note('integer beyond 2^53: kept exact, equal by value');
    return;
  }
  if (++mismatches <= 50) console.log(`WRITTEN ${show(doc)}\n  node: ${reference.slice(0, 200)}\n  ours: ${ours.text.slice(0, 200)}`);
});

for (const [why, count] of differences) console.log(`known difference (${why}): ${count}`);
console.log(`${corpus.length - mismatches} agreed, ${mismatches} differed`);
process.exit(mismatches === 0 ? 0 : 1);
