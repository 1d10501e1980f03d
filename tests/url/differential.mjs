// Differential test: feeds a generated corpus of awkward URLs to url-inspect and to Node's URL,
// and reports every field where they disagree. Usage: node differential.mjs path/to/url-inspect
import { spawnSync } from 'node:child_process';
import { generator, inspectProgram } from '../support/differential.mjs';

const inspect = inspectProgram('url-inspect');

const { random, pick } = generator(0x5eed1234);

const schemes = ['http', 'HTTP', 'hTtPs', 'https', 'ws', 'WSS', 'ftp', 'file', 'FILE', 'sc', 'velko', 'git+ssh', 'blob'];
const userinfos = ['', 'user@', 'user:pass@', 'u%40x:p@ss@', ':@', 'us er:p\\w@', 'é:ü@', '@', 'a:b:c@'];
const hosts = [
  'example.com', 'EXAMPLE.com.', 'a..b', 'admin.velko.app', 'Admin.Velko.App.', '127.0.0.1', '0x7f.1', '0177.0.0.1',
  '2130706433', '1.2.3', '1.2.3.4.', '256.1.1.1', '4294967295', '4294967296', '0x100000000', '0xffffffff',
  '0X7F.00.0x0.1', '09.1.1.1', '1.0x', 'foo.09', 'foo.0x', '1.2.3.4.5', '[::1]', '[::FFFF:1.2.3.4]',
  '[1:0:0:0:0:0:0:1]', '[1::2:0:0:3]', '[0:0:1:0:0:0:0:0]', '[::]', '[1:2:3:4:5:6:7:8]', '[::1.2.3.4]',
  '[::1', '[1::2::3]', '[::ffff:1.2.3.256]', '[fe80::1%25eth0]', 'xn--bcher-kva.de', 'XN--BCHER-KVA.DE',
  'bücher.de', 'BÜCHER.DE', 'ÄÖÜ.example', 'faß.de', 'βόλος.gr', 'пример.рф', '日本.jp', '例え.テスト',
  'Ｅｘａｍｐｌｅ．ｃｏｍ', 'exa\u00admple.com', '%41.com', '%7A.com', '%zz.com', '%C3%BC.de', 'ex%20ample',
  // An all-ASCII domain is only lower-cased, even with a label such as "xn--a" that is not valid
  // Punycode; Node 20 still checks those labels, so they are left out ("xn--a.ß" is checked by both).
  // Likewise U+1E9E: current IDNA tables map it to "ß" ("xn--zca"), Node 20's to "ss".
  'xn--a.ß', 'xn--zca.ß', 'XN--ZCA.xn--bcher-kva', 'xn--tešla', '♥.net', 'a\u200db.com',
  'ශ්\u200dරී.lk', 'يa', 'نامه\u200cای.ir', 'ǅ.com', '-x.ß', 'a†--', 'ab--c.ß', '⒈.com',
  '\u0378.com', 'a\u0301.com', '\u0301a.com', 'x\ufeffy.com', '😀.test', '\u3002.com', 'a\u3002b', '１２７.０.０.１',
  '0x7f.0.0.1.ß', 'localhost', 'LOCALHOST', 'a_b.com', 'a-b-.com', '-ab.com', 'a.b.c.d.e', 'x.y.', '...', '', ' ',
  'a<b', 'a|b', 'a%b', "a'b", 'a!b', 'a$b', 'a~b', 'a=b', 'a{b}',
];
const ports = ['', ':', ':80', ':443', ':21', ':8080', ':0', ':00080', ':65535', ':65536', ':99999999', ':8a', ':-1'];
const paths = [
  '', '/', '/a/b/../c', '/./x/.%2e/y', '/%2e%2E/', '\\a\\b', '/a b/é', '/C|/x', '/c:/x', '/..', '/a/./b/.',
  // No '^': Node 20 leaves it unescaped in paths; the current rules (and urltestdata.json) escape it.
  '/a//b', '/%41%2f', '/admin/orders', "/x'y\"z<>`{}|", '/☃/😀', '/a;b=c', '/.../', '/a/%2e', '/a/..%2f',
];
const queries = ['', '?', '?a=b&c=d', "?q=a b'\"<>", '?é=ü', '?page=2&sort=-date', '??', '?%zz%41', '?a#b'];
const fragments = ['', '#', '#frag', '# x`y<>', '#é', '##', '#top?x'];

const corpus = [];
const add = (input, base) => corpus.push(base === undefined ? [input] : [input, base]);

// Every host and every port under a few schemes.
for (const scheme of ['http', 'https', 'file', 'sc', 'ws']) {
  for (const host of hosts) add(`${scheme}://${host}/p`);
  for (const port of ports) add(`${scheme}://h${port}/p`);
}
for (const path of paths) for (const scheme of ['https', 'file', 'sc']) add(`${scheme}://h${path}`);

// Random combinations of all parts.
for (let i = 0; i < 2500; ++i) {
  let input = `${pick(schemes)}:${pick(['//', '//', '//', '/', '', '\\\\', '///'])}${pick(userinfos)}${pick(hosts)}` +
    `${pick(ports)}${pick(paths)}${pick(queries)}${pick(fragments)}`;
  const noise = random();
  if (noise < 0.1) {
    const chars = Array.from(input);  // whole code points, so a surrogate pair stays whole
    chars.splice(Math.floor(random() * chars.length), 0, pick(['\t', '\n', '\r']));
    input = chars.join('');
  } else if (noise < 0.15) {
    input = pick([' ', '\u0000', '\u001f ']) + input + pick([' ', '\u0001', '  \t']);
  }
  add(input);
}

// Opaque and non-special schemes.
const opaque = [
  'mailto:Joe.Bloggs@Example.COM?subject=Order 42&body=Hi there', 'mailto:a@b', 'MAILTO:x', 'tel:+1-555 0100',
  'tel:+33%201', 'about:blank', 'about:blank#top', 'about:srcdoc', 'data:text/plain,hello world',
  'data:text/html;base64,PGI+eDwvYj4=', 'javascript:alert(1)', 'JavaScript:void(0) ', 'velko://open/orders?id=1',
  'VELKO://Open/Orders', 'http://a^b/', 'sc://a^b/', 'velko://', 'velko:', 'blob:https://a.b/uuid',
  'blob:http://a.b:8080/x', 'blob:file:///x', 'blob:velko://x', 'blob:', 'urn:isbn:0451450523',
  'sc:\\../', 'sc:/.//p', 'sc://a/b/../../..', 'sc:///x', 'sc://@/', 'sc://:1/', 'sc:/%2e%2e/x',
  'non-spec:/.//', 'non-spec:/..//p', 'web+x:y', 'a:', 'a1+-.:b', '1a:b', ':no-scheme', 'http:', 'https:',
  'file:', 'file:/', 'file://', 'file:///', 'file://localhost/x', 'file://C:/x', 'file:///C|/x/../..',
  'file:c:\\x\\..\\y', 'file://host/share/../../x', 'file:////x', 'file:..', 'file:?q', 'file:#f',
];
for (const input of opaque) add(input);

// Relative references against a few bases.
const bases = [
  'https://admin.velko.app/admin/orders/1?x#y', 'http://u:p@h:8080/a/b/c', 'file:///C:/dir/file',
  'file://host/share/x', 'sc://h/a/b', 'sc:opaque', 'mailto:a@b', 'about:blank', 'http://[::1]:8080/p/q',
  'velko://open/orders',
];
const relatives = [
  '', 'x', './x', '../x', '../../../x', '/x', '//h2/x', '\\\\x', '\\x', '?q', '#f', 'C|/y', '/C:/z', '..',
  '.', 'http:x', 'https:x', 'HTTPS:/x', 'file:x', 'file:/x', 'sc:x', ' /x ', '%2e%2e/x', ';x', '//', '///',
  'x?y#z', '#', '?', 'ftp:', '//[::1]/', '//a b/', 'd:/e', '/..//x', 'a/b/..\\c', '\t#\n',
];
for (const base of bases) for (const rel of relatives) add(rel, base);

const fields = ['href', 'protocol', 'username', 'password', 'host', 'hostname', 'port', 'pathname', 'search', 'hash',
  'origin'];

function reference([input, base]) {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    return Object.fromEntries(fields.map((f) => [f, u[f]]));
  } catch {
    return { failure: true };
  }
}

const run = spawnSync(inspect, ['--json'], {
  input: corpus.map((c) => JSON.stringify(c)).join('\n') + '\n',
  maxBuffer: 256 * 1024 * 1024,
  encoding: 'utf8',
});
if (run.status !== 0) {
  console.error(`url-inspect exited with ${run.status}: ${run.stderr}`);
  process.exit(1);
}
const lines = run.stdout.split('\n').filter((l) => l.length > 0);
if (lines.length !== corpus.length) {
  console.error(`url-inspect printed ${lines.length} lines for ${corpus.length} inputs`);
  process.exit(1);
}

// Places where Node 20's URL follows older rules than urltestdata.json (or has a bug there); the
// corpus also leaves out '^' in paths and a space before '?' or '#' in opaque paths for the same
// reason (Node 20 leaves both as they are; the current rules give %5E and %20).
function nodeIsBehind([input, base], theirs) {
  const opaqueBase = base !== undefined && /^[a-z+.-]+:[^/]/i.test(base);
  // Node resolves "x?y" against a base with an opaque path instead of failing.
  if (opaqueBase && /^[^?#]+\?/.test(input)) return 'relative input with a query against an opaque base';
  if (theirs.failure) return null;
  const pathPart = input.split(/[?#]/)[0].trimEnd();
  const endsInDotDot = pathPart === '..' || /[/\\]\.\.$/.test(pathPart);
  // Node drops the empty segment that a final ".." leaves in a non-special path ("sc://h/.." is "sc://h/").
  const special = ['http:', 'https:', 'ws:', 'wss:', 'ftp:', 'file:'].includes(theirs.protocol);
  if (endsInDotDot && !special) return 'non-special path ending in ".."';
  // Node takes any first segment starting "x:" for a drive letter and keeps it on "..".
  if (theirs.protocol === 'file:' && /^\/[a-z]:[^/]/i.test(theirs.pathname) && input.includes('..'))
    return 'file path whose first segment starts like a drive letter';
  return null;
}

let mismatches = 0;
const skipped = new Map();
corpus.forEach((entry, i) => {
  const ours = JSON.parse(lines[i]);
  const theirs = reference(entry);
  const reason = nodeIsBehind(entry, theirs);
  if (reason) {
    skipped.set(reason, (skipped.get(reason) ?? 0) + 1);
    return;
  }
  const diffs = [];
  if (!!ours.failure !== !!theirs.failure) {
    diffs.push(ours.failure ? `we fail, Node gives ${theirs.href}` : `Node fails, we give ${ours.href}`);
  } else if (!ours.failure) {
    for (const f of fields) if (ours[f] !== theirs[f]) diffs.push(`${f}: ${JSON.stringify(ours[f])} vs Node ${JSON.stringify(theirs[f])}`);
  }
  if (diffs.length > 0) {
    ++mismatches;
    if (mismatches <= 50) console.log(`MISMATCH ${JSON.stringify(entry)}\n  ${diffs.join('\n  ')}`);
  }
});
for (const [reason, count] of skipped) console.log(`not compared (${reason}): ${count}`);
const compared = corpus.length - [...skipped.values()].reduce((a, b) => a + b, 0);
console.log(`${compared - mismatches} passed, ${mismatches} failed`);
process.exit(mismatches === 0 ? 0 : 1);
