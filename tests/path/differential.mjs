// Differential test: runs the path operations of both flavours (posix_path, windows_path) through
// path-inspect on a table of awkward paths and a generated corpus, and compares every answer with
// Node's `path.posix` / `path.win32`. Usage: node differential.mjs path/to/path-inspect
import { spawnSync } from 'node:child_process';
import { generator, inspectProgram } from '../support/differential.mjs';
import path from 'node:path';

const inspect = inspectProgram('path-inspect');

const { random, pick } = generator(0x9a7b3c1d);

const tricky = [
  '', '.', '..', '...', '/', '\\', '//', '\\\\', '///', '\\\\\\', './', '../', '.\\', 'a', 'a/', 'a\\', 'a//', '/a',
  '\\a', '//a', '\\\\a', '\\\\a\\', '//a/', '\\\\a\\b', '//a/b', '\\\\a\\b\\', '\\\\a\\\\b', '\\\\\\a\\b', '//a//b/c',
  '\\\\server\\share\\dir\\..\\..\\x', '\\\\server\\share\\..', '\\\\?\\C:\\x\\..', '\\\\.\\COM1\\..\\x',
  '\\\\?\\UNC\\server\\share', 'C:', 'c:', 'C:\\', 'C:/', 'C:\\\\', 'C:.', 'C:..', 'C:x', 'C:x\\..', 'C:x\\..\\..',
  'C:\\..', 'C:\\..\\x\\', 'C:/a/b/../c/./d', 'C:\\a.b\\', 'C:.txt', 'C:..\\x', 'c:\\Users\\u\\AppData\\Roaming',
  '1:x', 'é:x', '::', ':', 'a:', 'ab:', 'ab:\\', 'a:b', 'a:b:c', 'x/../C:y', 'x\\..\\c:', 'a/con:/b', 'a:/..',
  'a:b/..:/c', 'CON', 'CON:', 'con:', 'CON:\\x', 'CON:/', 'CON\\', 'CON/x', 'CON\\..\\x', 'CONx', 'CON.txt',
  'CON.txt:', 'AUX1', 'NULL', 'NUL:a:b', 'COM1', 'COM1:', 'COM1:..', 'COM1x', 'COM0:', 'COM¹x', 'com²:y', 'LPT9:a/b',
  'LPT10:', 'PRN:/a/b/../c', 'CON😀', 'CONé', 'C:CON:x', '\\CON:x', 'a\\CON:x', 'a.b', '.a', 'a.', 'a..', '..a',
  '.a.b', 'a.b.', 'a/.b', 'a/..b', 'a/b..', 'a/...', 'a/.', 'a/..', '/..', '/../a', '../../a', 'a/../..', 'a/./b',
  'é/ü.txt', '😀/😀.😀', 'a b/c d.e f', 'a\tb\\c', '\\\\é\\ü\\x', 'a\\..\\CON:x', '.\\CON:x', './AUX1',
  'x/../COM1:y', 'x/../NUL',
];
const segments = [
  'a', 'b', 'abc', '.', '..', '...', '.a', 'a.', 'a.b', 'a..b', '..a', 'x.txt', 'C:', 'c:', 'z:', 'C:x', 'CON', 'con:',
  'AUX1', 'COM1', 'COM¹', 'LPT9:', 'ab:', ':', '?', 'é', '😀', ' ', 'NUL.txt', 'server', 'share', '', '', '',
];
const separators = ['/', '\\', '/', '\\', '//', '\\\\', '/\\', '///'];
const prefixes = ['', '', '', '', '/', '\\', '//', '\\\\', '///', 'C:', 'C:\\', 'c:/', 'D:', '\\\\server\\share',
  '//srv/sh/', '\\\\?\\', '\\\\.\\', 'C:\\Users\\u\\'];
function generated() {
  let text = pick(prefixes);
  const count = Math.floor(random() * 5);
  for (let i = 0; i < count; ++i) text += (i > 0 || random() < 0.3 ? pick(separators) : '') + pick(segments);
  if (random() < 0.2) text += pick(separators);
  return text;
}
const anyPath = () => (random() < 0.3 ? pick(tricky) : generated());

const requests = [];
const add = (flavour, operation, ...args) => requests.push([flavour, operation, ...args]);
const windowsDirectories = ['C:\\work', 'c:\\Work\\x\\', 'D:\\', '\\\\srv\\share\\dir', 'C:\\'];
const posixDirectories = ['/home/user/work', '/', '/a/b/'];
function addAll(p) {
  for (const flavour of ['posix', 'win32']) {
    add(flavour, 'normalize', p);
    add(flavour, 'dirname', p);
    add(flavour, 'extname', p);
    add(flavour, 'isAbsolute', p);
    add(flavour, 'basename', p, '');
    const ext = path[flavour].extname(p);
    for (const suffix of [ext, ext.slice(1), pick(['a', '.b', '/b', 'b/', '\\b', 'é', p, Array.from(p).slice(1).join(''), '😀'])])
      add(flavour, 'basename', p, suffix);
  }
}
for (const p of tricky) addAll(p);
for (let i = 0; i < 3000; ++i) addAll(generated());
for (const flavour of ['posix', 'win32']) {
  for (const p of tricky) {
    add(flavour, 'join', p);
    add(flavour, 'join', p, 'x');
    add(flavour, 'join', '', p, '');
  }
  for (let i = 0; i < 3000; ++i) add(flavour, 'join', ...Array.from({ length: Math.floor(random() * 5) }, anyPath));
  const directories = flavour === 'win32' ? windowsDirectories : posixDirectories;
  for (const cwd of directories) for (const p of tricky) add(flavour, 'resolve', cwd, p);
  for (let i = 0; i < 4000; ++i)
    add(flavour, 'resolve', pick(directories), ...Array.from({ length: Math.floor(random() * 5) }, anyPath));
}

// Node asks process.cwd() for the working directory (path.win32 also reads the per-drive "=X:"
// variables, which a Linux process does not have).
const realCwd = process.cwd;
function reference([flavour, operation, ...args]) {
  const p = path[flavour];
  if (operation === 'resolve') {
    const [cwd, ...parts] = args;
    process.cwd = () => cwd;
    try {
      return p.resolve(...parts);
    } finally {
      process.cwd = realCwd;
    }
  }
  if (operation === 'join') return p.join(...args);
  if (operation === 'basename') return p.basename(args[0], args[1]);
  return String(p[operation](args[0]));
}

const field = (text) => `${Buffer.byteLength(text, 'utf8')}:${text}`;
const run = spawnSync(inspect, [], {
  input: requests.map((r) => `${r.length};${r.map(field).join('')}`).join(''),
  maxBuffer: 256 * 1024 * 1024,
});
if (run.status !== 0) {
  console.error(`path-inspect exited with ${run.status}: ${run.stderr}`);
  process.exit(1);
}
const answers = [];
for (let at = 0, out = run.stdout; at < out.length;) {
  const colon = out.indexOf(0x3a, at);
  const size = Number(out.subarray(at, colon).toString());
  answers.push(out.subarray(colon + 1, colon + 1 + size).toString('utf8'));
  at = colon + 1 + size;
}
if (answers.length !== requests.length) {
  console.error(`path-inspect gave ${answers.length} answers for ${requests.length} requests`);
  process.exit(1);
}

// Node's win32.normalize looks for a device name ("CON:", "AUX1"...) at the start of its input
// only, so "a\\..\\CON:x" gives "CON:x" where "CON:x" gives ".\\CON:x"; ours gives the latter for both,
// which is also what Node makes of its own answer.
function protectedDevice([flavour, operation], theirs) {
  if (flavour !== 'win32' || !['normalize', 'join'].includes(operation)) return theirs;
  const again = path.win32.normalize(theirs);
  return again === `.\\${theirs}` ? again : theirs;
}

let mismatches = 0;
let protectedCount = 0;
requests.forEach((request, i) => {
  const node = reference(request);
  const theirs = protectedDevice(request, node);
  if (theirs !== node) ++protectedCount;
  if (answers[i] !== theirs) {
    ++mismatches;
    if (mismatches <= 50) console.log(`MISMATCH ${JSON.stringify(request)}: ${JSON.stringify(answers[i])} vs Node ${JSON.stringify(theirs)}`);
  }
});
console.log(`${requests.length - mismatches} passed (${protectedCount} with a device name that Node leaves unprotected), ${mismatches} failed`);
process.exit(mismatches === 0 ? 0 : 1);
