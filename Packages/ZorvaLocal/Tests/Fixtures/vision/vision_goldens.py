#!/usr/bin/env python3
"""Reference image features and first logits of the tiny vision test models, in float64 numpy.

Run with Debian's python3-numpy when the tiny vision models, their test image or the prompt change:
  ZORVA_WRITE_VISION_MODELS=/tmp/tiny-vision build/test/Packages/ZorvaLocal/Tests/ZorvaLocalTests \
      --gtest_filter='TinyVisionModelTest.*'
  /usr/bin/python3 Packages/ZorvaLocal/Tests/Fixtures/vision/vision_goldens.py /tmp/tiny-vision \
      > Packages/ZorvaLocal/Tests/Fixtures/vision/vision-golden.txt

The test writes each model folder with the tiles its image processor made (tiles.bin, float32)
and the prompt (prompt.json, image rows as -1). Each output line: a folder name, "features" or
"logits", then the values. The passes follow the architectures' published definitions,
independently of the runtime's code; only the file readers are shared with the text goldens.
"""
import json
import math
import os
import sys

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from tiny_forward_goldens import inverse_frequencies, read_safetensors, rms_norm, rotate, weight  # noqa: E402


def layer_norm(x, w, b, eps):
    mean = x.mean(axis=-1, keepdims=True)
    var = ((x - mean) ** 2).mean(axis=-1, keepdims=True)
    return (x - mean) / np.sqrt(var + eps) * w + b


def gelu_tanh(x):
    return 0.5 * x * (1 + np.tanh(math.sqrt(2 / math.pi) * (x + 0.044715 * x ** 3)))


def siglip(t, table, prefix, vc, tile):
    hidden, heads, ps = vc["hidden_size"], vc["num_attention_heads"], vc["patch_size"]
    eps = vc.get("layer_norm_eps", 1e-6)
    kernel = t[prefix + "embeddings.patch_embedding.weight"]
    if kernel.shape[1] != 3:  # channels last
        kernel = kernel.transpose(0, 3, 1, 2)
    side = vc["image_size"] // ps
    patches = tile.reshape(3, side, ps, side, ps).transpose(1, 3, 0, 2, 4).reshape(side * side, -1)
    x = patches @ kernel.reshape(hidden, -1).T + t[prefix + "embeddings.patch_embedding.bias"]
    x = x + weight(t, prefix + "embeddings.position_embedding", table)

    def linear(module, h):
        return h @ weight(t, module, table).T + t[module + ".bias"]

    n = x.shape[0]
    hd = hidden // heads
    for i in range(vc["num_hidden_layers"]):
        p = prefix + "encoder.layers.%d." % i
        h = layer_norm(x, t[p + "layer_norm1.weight"], t[p + "layer_norm1.bias"], eps)
        q, k, v = (linear(p + "self_attn.%s_proj" % c, h).reshape(n, heads, hd) for c in "qkv")
        scores = np.einsum("qhd,khd->hqk", q, k) / math.sqrt(hd)
        scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
        scores /= scores.sum(axis=-1, keepdims=True)
        attended = np.einsum("hqk,khd->qhd", scores, v).reshape(n, hidden)
        x = x + linear(p + "self_attn.out_proj", attended)
        h = layer_norm(x, t[p + "layer_norm2.weight"], t[p + "layer_norm2.bias"], eps)
        x = x + linear(p + "mlp.fc2", gelu_tanh(linear(p + "mlp.fc1", h)))
    return layer_norm(x, t[prefix + "post_layernorm.weight"], t[prefix + "post_layernorm.bias"], eps)


def pixel_shuffle(x, s):
    seq, dim = x.shape
    h = w = int(seq ** 0.5)
    x = x.reshape(h, w, dim).reshape(h, w // s, dim * s).transpose(1, 0, 2)
    x = x.reshape(w // s, h // s, dim * s * s).transpose(1, 0, 2)
    return x.reshape(seq // (s * s), dim * s * s)


def llama_last_logits(t, table, prefix, head, tc, x):
    hidden, heads, kv = tc["hidden_size"], tc["num_attention_heads"], tc["num_key_value_heads"]
    hd, eps = tc["head_dim"], tc["rms_norm_eps"]
    inv, factor = inverse_frequencies(hd, tc["rope_theta"], None, 0)
    n = x.shape[0]
    positions = np.arange(n)

    def linear(module, h):
        return h @ weight(t, module, table).T

    for i in range(tc["num_hidden_layers"]):
        p = prefix + "layers.%d." % i
        h = rms_norm(x, t[p + "input_layernorm.weight"], eps, False)
        q = rotate(linear(p + "self_attn.q_proj", h).reshape(n, heads, hd), positions, inv, factor, hd)
        k = rotate(linear(p + "self_attn.k_proj", h).reshape(n, kv, hd), positions, inv, factor, hd)
        v = linear(p + "self_attn.v_proj", h).reshape(n, kv, hd)
        out = np.zeros((n, heads, hd))
        for tok in range(n):
            for hh in range(heads):
                g = hh // (heads // kv)
                scores = k[:tok + 1, g] @ q[tok, hh] / math.sqrt(hd)
                w = np.exp(scores - scores.max())
                out[tok, hh] = (w / w.sum()) @ v[:tok + 1, g]
        x = x + linear(p + "self_attn.o_proj", out.reshape(n, -1))
        h = rms_norm(x, t[p + "post_attention_layernorm.weight"], eps, False)
        gate = linear(p + "mlp.gate_proj", h)
        x = x + linear(p + "mlp.down_proj", gate / (1 + np.exp(-gate)) * linear(p + "mlp.up_proj", h))
    x = rms_norm(x[-1:], t[prefix + "norm.weight"], eps, False)
    return (x @ weight(t, head, table).T)[0]


def run(folder):
    config = json.load(open(os.path.join(folder, "config.json")))
    t = read_safetensors(os.path.join(folder, "model.safetensors"))
    table = config.get("quantization", {})
    converted = "vision_model.post_layernorm.weight" in t
    vision = "vision_model." if converted else "model.vision_model."
    connector = "connector." if converted else "model.connector."
    text = "language_model.model." if converted else "model.text_model."
    head = "language_model.lm_head" if converted else "lm_head"
    vc, tc = config["vision_config"], config["text_config"]
    size = vc["image_size"]
    tiles = np.fromfile(os.path.join(folder, "tiles.bin"), dtype="<f4").astype(np.float64)
    tiles = tiles.reshape(-1, 3, size, size)
    features = np.concatenate([
        pixel_shuffle(siglip(t, table, vision, vc, tile), config["scale_factor"])
        @ weight(t, connector + "modality_projection.proj", table).T for tile in tiles])
    prompt = json.load(open(os.path.join(folder, "prompt.json")))
    embed = weight(t, text + "embed_tokens", table)
    rows, row = [], 0
    for token in prompt:
        if token < 0:
            rows.append(features[row])
            row += 1
        else:
            rows.append(embed[token])
    assert row == features.shape[0]
    logits = llama_last_logits(t, table, text, head, tc, np.array(rows))
    return features, logits


def main():
    root = sys.argv[1]
    for name in sorted(os.listdir(root)):
        features, logits = run(os.path.join(root, name))
        print(name + " features " + " ".join("%.6g" % v for v in features.reshape(-1)))
        print(name + " logits " + " ".join("%.6g" % v for v in logits))


if __name__ == "__main__":
    main()
