// Runs an ONNX model with ONNX Runtime (onnxruntime-node) as the test and benchmark oracle.
//
//   node ort_run.js MODEL INPUT OUTPUT [--threads N] [--repeat N]
//   node ort_run.js --cases DIR     (every "NAME H W" line of DIR/cases.txt: NAME.onnx, NAME.in -> NAME.out)
//
// INPUT and OUTPUT are tensor files: "TVT1", u32 count, then per tensor u32 name length, name,
// u32 element type (0 float32, 1 int64, 2 bool as bytes), u32 rank, i64 dims, little-endian data.
// The input file's tensors feed the model inputs in order; the outputs are written in model
// order. With --repeat, the model runs that many more times and timings go to stdout as JSON.
'use strict';
const fs = require('fs');
const path = require('path');

const cache = process.env.TAVREL_TEST_DATA_DIR ||
  path.join(process.env.XDG_CACHE_HOME || path.join(process.env.HOME || '/tmp', '.cache'), 'tavrel');
const ort = require(path.join(cache, 'oracle', 'node_modules', 'onnxruntime-node'));

function readTensors(file) {
  const b = fs.readFileSync(file);
  if (b.toString('latin1', 0, 4) !== 'TVT1') throw new Error('not a tensor file: ' + file);
  let o = 4;
  const n = b.readUInt32LE(o); o += 4;
  const out = [];
  for (let i = 0; i < n; ++i) {
    const nl = b.readUInt32LE(o); o += 4;
    const name = b.toString('utf8', o, o + nl); o += nl;
    const type = b.readUInt32LE(o); o += 4;
    const rank = b.readUInt32LE(o); o += 4;
    const dims = [];
    for (let r = 0; r < rank; ++r) { dims.push(Number(b.readBigInt64LE(o))); o += 8; }
    const count = dims.reduce((a, d) => a * d, 1);
    const width = type === 0 ? 4 : type === 1 ? 8 : 1;
    const raw = b.subarray(o, o + count * width); o += count * width;
    const copy = new Uint8Array(raw).buffer;
    let t;
    if (type === 0) t = new ort.Tensor('float32', new Float32Array(copy), dims);
    else if (type === 1) t = new ort.Tensor('int64', new BigInt64Array(copy), dims);
    else t = new ort.Tensor('bool', new Uint8Array(copy), dims);
    out.push({ name, t });
  }
  return out;
}

function writeTensors(file, named) {
  const parts = [];
  const head = Buffer.alloc(8);
  head.write('TVT1', 0, 'latin1');
  head.writeUInt32LE(named.length, 4);
  parts.push(head);
  for (const { name, t } of named) {
    const nb = Buffer.from(name, 'utf8');
    const h = Buffer.alloc(12 + nb.length + 8 * t.dims.length);
    let o = 0;
    h.writeUInt32LE(nb.length, o); o += 4;
    nb.copy(h, o); o += nb.length;
    const type = t.type === 'float32' ? 0 : t.type === 'int64' ? 1 : 2;
    h.writeUInt32LE(type, o); o += 4;
    h.writeUInt32LE(t.dims.length, o); o += 4;
    for (const d of t.dims) { h.writeBigInt64LE(BigInt(d), o); o += 8; }
    parts.push(h);
    const data = t.data;
    parts.push(Buffer.from(data.buffer, data.byteOffset, data.byteLength));
  }
  fs.writeFileSync(file, Buffer.concat(parts));
}

async function main() {
  const args = process.argv.slice(2);
  const pos = [];
  let threads = 0, repeat = 0;
  for (let i = 0; i < args.length; ++i) {
    if (args[i] === '--threads') threads = Number(args[++i]);
    else if (args[i] === '--repeat') repeat = Number(args[++i]);
    else pos.push(args[i]);
  }
  if (pos.length === 2 && pos[0] === '--cases') {
    const dir = pos[1];
    const lines = fs.readFileSync(path.join(dir, 'cases.txt'), 'utf8').split('\n').filter((l) => l.trim());
    for (const line of lines) {
      const name = line.split(' ')[0];
      try {
        const s = await ort.InferenceSession.create(fs.readFileSync(path.join(dir, name + '.onnx')), { intraOpNumThreads: 1, logSeverityLevel: 3 });
        const ins = readTensors(path.join(dir, name + '.in'));
        const r = await s.run({ [s.inputNames[0]]: ins[0].t });
        writeTensors(path.join(dir, name + '.out'), s.outputNames.map((n) => ({ name: n, t: r[n] })));
      } catch (e) {
        console.error(name + ': ' + String(e && e.message || e));
      }
    }
    return;
  }
  if (pos.length !== 3) throw new Error('usage: ort_run.js MODEL INPUT OUTPUT [--threads N] [--repeat N]');
  const [modelFile, inputFile, outputFile] = pos;
  const opts = { graphOptimizationLevel: 'all', executionMode: 'sequential', interOpNumThreads: 1 };
  if (threads > 0) opts.intraOpNumThreads = threads;
  const t0 = process.hrtime.bigint();
  const session = await ort.InferenceSession.create(fs.readFileSync(modelFile), opts);
  const t1 = process.hrtime.bigint();
  const inputs = readTensors(inputFile);
  const feeds = {};
  session.inputNames.forEach((n, i) => { if (i < inputs.length) feeds[n] = inputs[i].t; });
  let result = await session.run(feeds);
  const t2 = process.hrtime.bigint();
  writeTensors(outputFile, session.outputNames.map((n) => ({ name: n, t: result[n] })));
  if (repeat > 0) {
    const times = [];
    for (let r = 0; r < repeat; ++r) {
      const a = process.hrtime.bigint();
      result = await session.run(feeds);
      times.push(Number(process.hrtime.bigint() - a) / 1e6);
    }
    times.sort((a, b) => a - b);
    console.log(JSON.stringify({
      create_ms: Number(t1 - t0) / 1e6, first_run_ms: Number(t2 - t1) / 1e6,
      median_ms: times[Math.floor(times.length / 2)], min_ms: times[0],
      max_rss_kb: process.resourceUsage().maxRSS,
    }));
  }
}

main().catch((e) => { console.error(String(e && e.stack || e)); process.exit(1); });
