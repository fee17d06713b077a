// The peer engine's greedy continuation of a token prompt on one GGUF model, as ids on one line.
//   node greedy.mjs <model.gguf> <count> <prompt id>...
import {getLlama} from "node-llama-cpp";

const [modelPath, countText, ...promptText] = process.argv.slice(2);
const count = Number.parseInt(countText, 10);
const prompt = promptText.map((id) => Number.parseInt(id, 10));

const llama = await getLlama({gpu: false, build: "never", logLevel: "error"});
const model = await llama.loadModel({modelPath, gpuLayers: 0});
const context = await model.createContext({contextSize: 256, batchSize: 64, sequences: 1,
    threads: 2, flashAttention: false});
const sequence = context.getSequence();
const out = [];
for await (const token of sequence.evaluate(prompt, {temperature: 0, yieldEogToken: true})) {
    out.push(token);
    if (out.length === count) {
        break;
    }
}
console.log(out.join(" "));
await context.dispose();
await model.dispose();
await llama.dispose();
