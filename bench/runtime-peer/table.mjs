// Prints the side-by-side tables of bench/runtime-peer/run from the folder of its JSON results
// (ZORVA_PEER_CURVE names the models of the context curve):
//   node table.mjs <results> <models> <passes>               the tables
//   node table.mjs --backwards <results> <models> <passes>   the models on which the peer
//                                                            scaled backwards, one a line
import {existsSync, readFileSync, statSync} from "node:fs";
import {join} from "node:path";

const backwards = process.argv[2] === "--backwards";
const [folder, models, passesText] = process.argv.slice(backwards ? 3 : 2);
const passes = Number.parseInt(passesText, 10);
const names = ["qwen2-0.5b-4bit", "qwen2-0.5b-8bit", "llama-1b-4bit", "llama-1b-8bit"];
// The thread counts the run measured (those of 2 and 8 its cores allowed).
const threadCounts = (process.env.ZORVA_PEER_THREADS ?? "2 8").split(/\s+/).filter(Boolean);
const read = (name) => readFileSync(join(folder, name), "utf8");
const iterations = (text) => JSON.parse(text).benchmarks.filter((b) => b.run_type === "iteration");
const lastLine = (text) => JSON.parse(text.trim().split("\n").pop());
const range = (n) => Array.from({length: n}, (_, i) => i + 1);
const best = (runs, prefix, counter, pick = Math.max) =>
    pick(...runs.filter((b) => b.name.startsWith(prefix)).map((b) => b[counter]));

const has = (name) => existsSync(join(folder, name));
// The peer's figures over its passes, or a timeout when every pass timed out.
function peerOf(peers) {
    const done = peers.filter((p) => !p.timeout);
    if (done.length === 0) {
        return {timeout: true};
    }
    return {
        decode: Math.max(...done.map((p) => p.decode_tok_s)),
        prompt: Math.max(...done.map((p) => p.prompt_tok_s)),
        ttft: Math.min(...done.map((p) => p.ttft_s)),
        rss: Math.max(...done.map((p) => p.peak_rss_MiB)),
        features: done[0].features ?? [],
    };
}
// What ours ran, from its figures' labels ("...; kernels ran: ...").
const oursKernels = new Set();
const noteKernels = (runs) => runs.forEach((b) => {
    const at = (b.label ?? "").indexOf("kernels ran: ");
    if (at >= 0) {
        oursKernels.add(b.label.slice(at + "kernels ran: ".length));
    }
});
const peerFeatures = new Map();

// Every pass of one model at one thread count: ours, the peer's, the bandwidth probe, the loads.
function row(name, threads) {
    const ours = range(passes).flatMap((p) => iterations(read(`ours-${name}-${threads}-${p}.json`)));
    noteKernels(ours);
    const peers = range(passes).map((p) => lastLine(read(`peer-${name}-${threads}-${p}.json`)));
    const noAmxFiles = range(passes).map((p) => `peer-${name}-${threads}-${p}-no-amx.json`);
    const noAmx = noAmxFiles.every(has) ? noAmxFiles.map((file) => lastLine(read(file))) : null;
    const probe = iterations(read(`bandwidth-${name}-${threads}.json`))[0];
    const timedOut = peers.every((p) => p.timeout);
    const done = [...peers, ...(noAmx ?? [])].filter((p) => !p.timeout);
    const loads = [probe.load, ...ours.map((b) => b.load), ...done.flatMap((p) => [p.load_min, p.load_max])];
    const peer = peerOf(peers);
    const peerNoAmx = noAmx ? peerOf(noAmx) : peer;
    peerFeatures.set("the peer", peer.features ?? []);
    if (noAmx) {
        peerFeatures.set("the peer without AMX", peerNoAmx.features ?? []);
    }
    return {
        ours: {
            decode: best(ours, "decode/", "decode_tok_s"),
            prompt: best(ours, "promptProcessing/", "prompt_tok_s"),
            ttft: best(ours, "decode/", "ttft_s", Math.min),
            rss: (best(ours, "decode/", "peak_rss_MB") * 1e6) / 2 ** 20,
            bytes: best(ours, "decode/", "weight_MB_per_token") * 1e6,
        },
        peer: timedOut ? {timeout: true} : peer,
        peerNoAmx,
        bandwidth: probe.read_GB_s * 1e9,
        loads: loads.filter(Number.isFinite),
    };
}

// The peer scaled backwards when it decoded or read the prompt slower at 8 threads than at 2.
const scaledBackwards = (two, eight) =>
    !two.peer.timeout && !eight.peer.timeout && (eight.peer.decode < two.peer.decode || eight.peer.prompt < two.peer.prompt);

if (backwards) {
    for (const name of names) {
        if (threadCounts.length === 2 && scaledBackwards(row(name, "2"), row(name, "8"))) {
            console.log(name);
        }
    }
    process.exit(0);
}

const fixed = (value, digits = 1) => (Number.isFinite(value) ? value.toFixed(digits) : "-");
const peerFixed = (peer, value, digits = 1) => (peer.timeout ? "timeout" : fixed(value, digits));
const seconds = (value) => (Number.isFinite(value) ? `${value.toFixed(3)} s` : "-");
const loadText = (loads) => `${fixed(Math.min(...loads))}-${fixed(Math.max(...loads))}`;
// The peer reads its GGUF weights: its bytes per token are ours scaled by the files' sizes.
const fileRatio = (name) =>
    statSync(join(models, name, "model.gguf")).size / statSync(join(models, name, "model.safetensors")).size;

const machine = Object.fromEntries(read("machine.txt").trim().split("\n").map((line) => {
    const at = line.indexOf("=");
    return [line.slice(0, at), line.slice(at + 1).trim()];
}));
const amx = machine.amx === "true";
console.log(`CPU: ${machine.cpu_model}; vector and matrix features: ${machine.cpu_features || "none"}`);
console.log(amx ? "The peer without AMX: its install less the CPU builds that use the tiles."
    : "No AMX on this processor: the peer's build is the same with and without AMX, run once.");
console.log("");
const rows = [["model", "threads", "load", "read GB/s", "decode ours", "decode peer", "ours/peer",
    "no-AMX peer", "ours/no-AMX", "% bound ours", "% bound peer", "prompt ours", "prompt peer", "ours/peer",
    "no-AMX peer", "ours/no-AMX", "ttft ours", "ttft peer", "ttft no-AMX", "RSS ours MiB", "RSS peer MiB"]];
const results = {};
for (const name of names) {
    for (const threads of threadCounts) {
        const r = row(name, threads);
        results[`${name}/${threads}`] = r;
        const bound = r.bandwidth / r.ours.bytes;
        const peerBound = r.bandwidth / (r.ours.bytes * fileRatio(name));
        const n = r.peerNoAmx;
        rows.push([name, threads, loadText(r.loads), fixed(r.bandwidth / 1e9), fixed(r.ours.decode),
            peerFixed(r.peer, r.peer.decode), peerFixed(r.peer, r.ours.decode / r.peer.decode, 2),
            peerFixed(n, n.decode), peerFixed(n, r.ours.decode / n.decode, 2),
            fixed((100 * r.ours.decode) / bound, 0), peerFixed(r.peer, (100 * r.peer.decode) / peerBound, 0),
            fixed(r.ours.prompt), peerFixed(r.peer, r.peer.prompt), peerFixed(r.peer, r.ours.prompt / r.peer.prompt, 2),
            peerFixed(n, n.prompt), peerFixed(n, r.ours.prompt / n.prompt, 2),
            seconds(r.ours.ttft), r.peer.timeout ? "timeout" : seconds(r.peer.ttft),
            n.timeout ? "timeout" : seconds(n.ttft), fixed(r.ours.rss, 0), peerFixed(r.peer, r.peer.rss, 0)]);
    }
}
const print = (table) => {
    const widths = table[0].map((_, c) => Math.max(...table.map((line) => line[c].length)));
    for (const line of table) {
        console.log(line.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join("  "));
    }
};
print(rows);
console.log("decode: 128 tokens after a 32-token prompt; ttft: that prompt's first token; prompt: 512 tokens;");
console.log("read GB/s: every core of the run reading, best of ten passes, just before the row's runs; load: the");
console.log(`one-minute load average over the row's runs; best of ${passes} alternating passes each.`);

// The peer alone where it scaled backwards.
const alone = [["model", "threads", "load", "decode peer with ours", "decode peer alone", "prompt peer with ours",
    "prompt peer alone"]];
for (const name of names) {
    for (const threads of threadCounts) {
        const file = join(folder, `alone-${name}-${threads}.json`);
        if (!existsSync(file)) {
            continue;
        }
        const peer = lastLine(readFileSync(file, "utf8"));
        const beside = results[`${name}/${threads}`].peer;
        alone.push([name, threads, peer.timeout ? "-" : loadText([peer.load_min, peer.load_max]),
            peerFixed(beside, beside.decode), peerFixed(peer, peer.decode_tok_s), peerFixed(beside, beside.prompt),
            peerFixed(peer, peer.prompt_tok_s)]);
    }
}
if (alone.length > 1) {
    console.log("");
    console.log("The peer scaled backwards (slower at 8 threads than at 2) on these models; measured again alone:");
    print(alone);
}

// Ours alone: first tokens, the second turn over a 2,000-token cached prefix, and memory.
const turns = [["model", "threads", "load", "ttft 2000 cold", "ttft cached", "cold/cached", "peak RSS MB",
    "weights+KV MB", "peak/(weights+KV)"]];
for (const name of names) {
    for (const threads of threadCounts) {
        const turn = iterations(read(`turn-${name}-${threads}.json`))[0] ?? {};
        turns.push([name, threads, fixed(turn.load), seconds(turn.cold_ttft_s), seconds(turn.cached_ttft_s),
            fixed(turn.cold_ttft_s / turn.cached_ttft_s), fixed(turn.peak_rss_MB, 0), fixed(turn.weights_plus_kv_MB, 0),
            fixed(turn.peak_rss_MB / turn.weights_plus_kv_MB, 2)]);
    }
}
console.log("");
print(turns);

// The context curve: decode and prompt after prompts of each length, ours against the peer.
const curveModels = (process.env.ZORVA_PEER_CURVE ?? "").split(/\s+/).filter(Boolean);
const curve = [["model", "threads", "prompt", "load", "decode ours", "decode peer", "ours/peer", "no-AMX peer",
    "ours/no-AMX", "ours/ours@32", "peer/peer@32", "prompt ours", "prompt peer", "ours/peer", "no-AMX peer",
    "ours/no-AMX"]];
for (const name of curveModels) {
    for (const threads of threadCounts) {
        if (!has(`curve-ours-${name}-${threads}-1.json`)) {
            continue;
        }
        const ours = range(passes).flatMap((p) => iterations(read(`curve-ours-${name}-${threads}-${p}.json`)));
        noteKernels(ours);
        const peerPasses = (suffix) => range(passes).map((p) => `curve-peer-${name}-${threads}-${p}${suffix}.json`)
            .filter(has).map((file) => lastLine(read(file))).filter((p) => !p.timeout);
        const peers = peerPasses("");
        const noAmx = amx ? peerPasses("-no-amx") : peers;
        const lengths = [...new Set(ours.map((b) => Number(b.name.split("/")[3])))].sort((a, b) => a - b);
        const bestOf = (list, length, counter) => Math.max(...list.flatMap((p) => p.curve)
            .filter((c) => c.length === length).map((c) => c[counter]));
        const oursAt = (length, counter) => best(ours.filter((b) => Number(b.name.split("/")[3]) === length), "",
            counter);
        for (const length of lengths) {
            const loads = [...ours.filter((b) => Number(b.name.split("/")[3]) === length).map((b) => b.load),
                ...[...peers, ...noAmx].flatMap((p) => [p.load_min, p.load_max])];
            const decode = oursAt(length, "decode_tok_s");
            const prompt = oursAt(length, "prompt_tok_s");
            const peerDecode = bestOf(peers, length, "decode_tok_s");
            const peerPrompt = bestOf(peers, length, "prompt_tok_s");
            const noAmxDecode = bestOf(noAmx, length, "decode_tok_s");
            const noAmxPrompt = bestOf(noAmx, length, "prompt_tok_s");
            curve.push([name, threads, String(length), loadText(loads.filter(Number.isFinite)), fixed(decode),
                fixed(peerDecode), fixed(decode / peerDecode, 2), fixed(noAmxDecode), fixed(decode / noAmxDecode, 2),
                fixed(decode / oursAt(lengths[0], "decode_tok_s"), 2),
                fixed(peerDecode / bestOf(peers, lengths[0], "decode_tok_s"), 2), fixed(prompt), fixed(peerPrompt),
                fixed(prompt / peerPrompt, 2), fixed(noAmxPrompt), fixed(prompt / noAmxPrompt, 2)]);
        }
    }
}
if (curve.length > 1) {
    console.log("");
    console.log("Context curve: decode of 64 tokens after a prompt of each length, and that prompt's tokens/s;");
    console.log(`best of ${passes} alternating passes each.`);
    print(curve);
}

console.log("");
for (const kernels of oursKernels) {
    console.log(`ours ran: ${kernels}`);
}
for (const [who, features] of peerFeatures) {
    console.log(`${who} loaded a build with: ${features.join(" ") || "-"}`);
}
