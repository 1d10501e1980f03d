// What the differential tests share: the program under test from the command line, and a
// deterministic generator (mulberry32), so that every run checks the same corpus.

// The path of the inspect program given as the first argument; exits with the usage otherwise.
export function inspectProgram(name) {
  const inspect = process.argv[2];
  if (!inspect) {
    console.error(`usage: node differential.mjs path/to/${name}`);
    process.exit(2);
  }
  return inspect;
}

// random() in [0, 1) and pick(list), both from `seed`.
export function generator(seed) {
  function random() {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  return { random, pick: (list) => list[Math.floor(random() * list.length)] };
}
