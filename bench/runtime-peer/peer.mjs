// The peer engine on one GGUF model: decode tokens/s (greedy, 128 tokens after a 32-token
// prompt) and prompt tokens/s (512 tokens), best of a few runs, printed as one JSON line.
//   node peer.mjs <model.gguf> <threads> <vocabulary size> [<runs>]
import {getLlama} from "node-llama-cpp";

const [modelPath, threadsText, vocabText, runsText] = process.argv.slice(2);
const threads = Number.parseInt(threadsText, 10);
const vocab = Number.parseInt(vocabText, 10);
const runs = Number.parseInt(runsText ?? "2", 10);

// The same prompt tokens as bench/LocalRuntimeBenchmarks.cpp: a 32-bit LCG modulo the vocabulary.
function promptOf(count) {
    const tokens = [];
    let state = 12345;
    for (let i = 0; i < count; ++i) {
        state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
        tokens.push(state % vocab);
    }
    return tokens;
}

const llama = await getLlama({gpu: false, build: "never", maxThreads: 0, logLevel: "error"});
const model = await llama.loadModel({modelPath, gpuLayers: 0});
const context = await model.createContext({
    contextSize: 1024,
    batchSize: 512,
    sequences: 1,
    threads: {ideal: threads, min: threads},
    flashAttention: false,
});
const sequence = context.getSequence();

async function promptRun() {
    await sequence.clearHistory();
    const prompt = promptOf(512);
    const start = performance.now();
    await sequence.evaluateWithoutGeneratingNewTokens(prompt);
    return 512 / ((performance.now() - start) / 1000);
}

async function decodeRun() {
    await sequence.clearHistory();
    let count = 0;
    let first = 0;
    let last = 0;
    for await (const token of sequence.evaluate(promptOf(32), {temperature: 0})) {
        void token;
        last = performance.now();
        if (count === 0) {
            first = last;
        }
        if (++count === 128) {
            break;
        }
    }
    return 128 / ((last - first) / 1000);
}

let prompt = 0;
let decode = 0;
for (let i = 0; i < runs; ++i) {
    const promptRate = await promptRun();
    const decodeRate = await decodeRun();
    console.error(`peer run ${i + 1}: prompt ${promptRate.toFixed(1)} tok/s, decode ${decodeRate.toFixed(1)} tok/s`);
    prompt = Math.max(prompt, promptRate);
    decode = Math.max(decode, decodeRate);
}
console.log(JSON.stringify({decode_tok_s: decode, prompt_tok_s: prompt, threads: context.currentThreads}));
await context.dispose();
await model.dispose();
await llama.dispose();
