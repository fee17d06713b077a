// The peer engine on one GGUF model: decode tokens/s (greedy, 128 tokens after a 32-token
// prompt), its time to first token, and prompt tokens/s (512 tokens), best of a few runs, with
// the process's peak resident memory, the machine's load and the CPU features of the build it
// loaded, printed as one JSON line. With a list of prompt lengths, the context curve instead:
// for each length, prompt tokens/s over that prompt and decode tokens/s of 64 greedy tokens
// after it.
//   node peer.mjs <model.gguf> <threads> <vocabulary size> [<runs>] [<length>,<length>...]
import {readFileSync} from "node:fs";
import {getLlama} from "node-llama-cpp";

const [modelPath, threadsText, vocabText, runsText, lengthsText] = process.argv.slice(2);
const threads = Number.parseInt(threadsText, 10);
const vocab = Number.parseInt(vocabText, 10);
const runs = Number.parseInt(runsText ?? "2", 10);
const lengths = lengthsText ? lengthsText.split(",").map((text) => Number.parseInt(text, 10)) : [];
const decodeCount = lengths.length > 0 ? 64 : 128;
const load = () => Number.parseFloat(readFileSync("/proc/loadavg", "utf8").split(" ")[0]);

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
    contextSize: Math.max(1024, ...lengths.map((length) => length + decodeCount + 64)),
    batchSize: 512,
    sequences: 1,
    threads: {ideal: threads, min: threads},
    flashAttention: false,
});
const sequence = context.getSequence();

async function promptRun(length = 512) {
    await sequence.clearHistory();
    const prompt = promptOf(length);
    const start = performance.now();
    await sequence.evaluateWithoutGeneratingNewTokens(prompt);
    return length / ((performance.now() - start) / 1000);
}

// Decode tokens/s after the first token, and the first token's wait from the prompt's start.
async function decodeRun(length = 32) {
    await sequence.clearHistory();
    let count = 0;
    let first = 0;
    let last = 0;
    const start = performance.now();
    for await (const token of sequence.evaluate(promptOf(length), {temperature: 0})) {
        void token;
        last = performance.now();
        if (count === 0) {
            first = last;
        }
        if (++count === decodeCount) {
            break;
        }
    }
    return {decode: (decodeCount - 1) / ((last - first) / 1000), ttft: (first - start) / 1000};
}

// The build's features as the peer reports them ("AVX2 = 1 | AMX_INT8 = 1 | ..."), those set.
const features = llama.systemInfo.split("|").map((part) => part.trim().split(" = "))
    .filter(([name, value]) => name && value === "1").map(([name]) => name.replace(/^CPU : /, ""));

if (lengths.length > 0) {
    const curve = [];
    const loads = [load()];
    for (const length of lengths) {
        let prompt = 0;
        let decode = 0;
        for (let i = 0; i < runs; ++i) {
            prompt = Math.max(prompt, await promptRun(length));
            decode = Math.max(decode, (await decodeRun(length)).decode);
            loads.push(load());
        }
        console.error(`peer after ${length}: prompt ${prompt.toFixed(1)} tok/s, decode ${decode.toFixed(1)} tok/s, load ${loads.at(-1)}`);
        curve.push({length, prompt_tok_s: prompt, decode_tok_s: decode});
    }
    console.log(JSON.stringify({curve, features, load_min: Math.min(...loads), load_max: Math.max(...loads),
        threads: context.currentThreads}));
    await context.dispose();
    await model.dispose();
    await llama.dispose();
    process.exit(0);
}

let prompt = 0;
let decode = 0;
let ttft = Infinity;
const loads = [load()];
for (let i = 0; i < runs; ++i) {
    const promptRate = await promptRun();
    const decoded = await decodeRun();
    loads.push(load());
    console.error(`peer run ${i + 1}: prompt ${promptRate.toFixed(1)} tok/s, decode ${decoded.decode.toFixed(1)} tok/s, load ${loads.at(-1)}`);
    prompt = Math.max(prompt, promptRate);
    decode = Math.max(decode, decoded.decode);
    ttft = Math.min(ttft, decoded.ttft);
}
console.log(JSON.stringify({
    decode_tok_s: decode,
    prompt_tok_s: prompt,
    ttft_s: ttft,
    peak_rss_MiB: process.resourceUsage().maxRSS / 1024,
    load_min: Math.min(...loads),
    load_max: Math.max(...loads),
    threads: context.currentThreads,
    features,
}));
await context.dispose();
await model.dispose();
await llama.dispose();
