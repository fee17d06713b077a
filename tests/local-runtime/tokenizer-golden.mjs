// Writes the token ids that the reference tokenizer library gives for a set of texts, for each
// tokenizer that scripts/fetch-tokenizers caches. Run once, by hand, where the library is
// installed (it is not needed to build or test):
//   npm i -E @lenml/tokenizers@3.7.2   (in a scratch folder)
//   NODE_PATH=<scratch>/node_modules node tests/local-runtime/tokenizer-golden.mjs
import { createRequire } from "module";
import fs from "fs";
import path from "path";
import os from "os";

const require = createRequire(path.join(process.env.NODE_PATH ?? ".", "x.js"));
const { TokenizerLoader } = require("@lenml/tokenizers");

const cache =
  process.env.ZORVA_TOKENIZER_CACHE ??
  path.join(process.env.XDG_CACHE_HOME ?? path.join(os.homedir(), ".cache"), "zorva", "tokenizers");
const out = path.join(
  path.dirname(new URL(import.meta.url).pathname),
  "../../Packages/ZorvaLocal/Tests/Fixtures/tokenizer-golden.json");

const texts = [
  "",
  "Hello world",
  " Hello  world ",
  "I'm sure they'll say it's fine; we've seen what you'd DO.",
  "Numbers: 1234567 and 3.14159, 2024-05-06.",
  "Tabs\tand\nnew\n\nlines\r\n  indented\n\n\n",
  "Caf\u00e9 cafe\u0301 na\u00efve \u00c5ngstr\u00f6m",
  "\u4f60\u597d\uff0c\u4e16\u754c\uff01\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8",
  "Emoji \ud83d\ude00\ud83d\udc4d\ud83c\udffd and \ud83c\uddfa\ud83c\uddf8 flags",
  "\ud835\udd18\ud835\udd2b\ud835\udd26\ud835\udd20\ud835\udd2c\ud835\udd21\ud835\udd22 \u0905\u0928\u0941\u091a\u094d\u091b\u0947\u0926 \u05e9\u05dc\u05d5\u05dd",
  "def f(x):\n    return {\"a\": [1, 2, 3]}  # comment\n",
  "<|im_start|>user\nHi there<|im_end|>\n<|im_start|>assistant\n",
  "<think>\nplan\n</think>\n\n<tool_call>\n{\"name\": \"f\"}\n</tool_call>",
  "<|begin_of_text|><|start_header_id|>user<|end_header_id|>\n\nHi<|eot_id|>",
  "<bos><start_of_turn>user\nHi<end_of_turn>\n<start_of_turn>model\n",
  "<s>[INST] Hi [/INST] Hello</s>",
  "   leading spaces and trailing   ",
  "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
  "\u00a0non-breaking\u2003em-space\u200bzero-width",
  "don't DON'T Don't I'VE",
];

const result = { texts, tokenizers: {} };
for (const name of ["qwen3", "llama3", "gemma3", "llama2"]) {
  const dir = path.join(cache, name);
  const tokenizer = TokenizerLoader.fromPreTrained({
    tokenizerJSON: JSON.parse(fs.readFileSync(path.join(dir, "tokenizer.json"), "utf8")),
    tokenizerConfig: JSON.parse(fs.readFileSync(path.join(dir, "tokenizer_config.json"), "utf8")),
  });
  const withSpecial = texts.map((t) => tokenizer.encode(t, { add_special_tokens: true }));
  const plain = texts.map((t) => tokenizer.encode(t, { add_special_tokens: false }));
  const decode = (ids, skip) => (ids.length === 0 ? "" : tokenizer.decode(ids, { skip_special_tokens: skip }));
  const decoded = withSpecial.map((ids) => decode(ids, false));
  const decodedSkipping = withSpecial.map((ids) => decode(ids, true));
  result.tokenizers[name] = { withSpecial, plain, decoded, decodedSkipping };
}
fs.writeFileSync(out, JSON.stringify(result) + "\n");
console.log("wrote " + out);
