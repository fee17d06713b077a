// Prints the side-by-side table of bench/runtime-peer/run from the folder of its JSON results.
import {readFileSync} from "node:fs";
import {join} from "node:path";

const folder = process.argv[2];
const read = (name) => readFileSync(join(folder, name), "utf8");
const iterations = (text) => JSON.parse(text).benchmarks.filter((b) => b.run_type === "iteration");
const best = (runs, prefix, counter) =>
    Math.max(...runs.filter((b) => b.name.startsWith(prefix)).map((b) => b[counter]));

const bandwidth = {};
for (const run of iterations(read("bandwidth.json"))) {
    const threads = run.name.split("/")[1];
    bandwidth[threads] = Math.max(bandwidth[threads] ?? 0, run.bytes_per_second);
}
const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : "-");
const peerFixed = (peer, value, digits = 1) => (peer.timeout ? "timeout" : fixed(value, digits));
const rows = [["model", "threads", "decode ours", "decode peer", "ours/peer", "bound",
    "ours/bound", "prompt ours", "prompt peer", "ours/peer"]];
for (const name of ["qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit", "llama-1b-8bit"]) {
    for (const threads of ["2", "8"]) {
        const ours = iterations(read(`ours-${name}-${threads}.json`));
        const peer = JSON.parse(read(`peer-${name}-${threads}.json`).trim().split("\n").pop());
        const decode = best(ours, "decode/", "decode_tok_s");
        const prompt = best(ours, "promptProcessing/", "prompt_tok_s");
        const bytes = best(ours, "decode/", "weight_MB_per_token") * 1e6;
        const bound = bandwidth[threads] / bytes;
        rows.push([name, threads, fixed(decode), peerFixed(peer, peer.decode_tok_s), peerFixed(peer, decode / peer.decode_tok_s, 2),
            fixed(bound), fixed(decode / bound, 2), fixed(prompt), peerFixed(peer, peer.prompt_tok_s),
            peerFixed(peer, prompt / peer.prompt_tok_s, 2)]);
    }
}
const print = (table) => {
    const widths = table[0].map((_, c) => Math.max(...table.map((row) => row[c].length)));
    for (const row of table) {
        console.log(row.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join("  "));
    }
};
print(rows);
console.log(`read bandwidth: ${Object.entries(bandwidth).map(([t, b]) => `${fixed(b / 1e9)} GB/s at ${t} threads`).join(", ")}`);

// Ours alone: first tokens, the second turn over a 2,000-token cached prefix, and memory.
const turns = [["model", "threads", "ttft 32", "ttft 2000 cold", "ttft cached", "cold/cached",
    "peak RSS MB", "weights+KV MB", "peak/(weights+KV)"]];
for (const name of ["qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit", "llama-1b-8bit"]) {
    for (const threads of ["2", "8"]) {
        const ours = iterations(read(`ours-${name}-${threads}.json`));
        const turn = iterations(read(`turn-${name}-${threads}.json`))[0] ?? {};
        const seconds = (value) => (Number.isFinite(value) ? `${value.toFixed(3)} s` : "-");
        turns.push([name, threads, seconds(Math.min(...ours.filter((b) => b.name.startsWith("decode/")).map((b) => b.ttft_s))),
            seconds(turn.cold_ttft_s), seconds(turn.cached_ttft_s), fixed(turn.cold_ttft_s / turn.cached_ttft_s),
            fixed(turn.peak_rss_MB, 0), fixed(turn.weights_plus_kv_MB, 0),
            fixed(turn.peak_rss_MB / turn.weights_plus_kv_MB, 2)]);
    }
}
console.log("");
print(turns);
