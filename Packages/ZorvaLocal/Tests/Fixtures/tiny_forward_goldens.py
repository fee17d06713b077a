#!/usr/bin/env python3
"""Reference logits of the tiny test models, from a plain numpy forward pass.

Run once with Debian's python3-numpy, when the tiny models or the prompt change:
  ZORVA_WRITE_TINY_MODELS=/tmp/tiny build/test/Packages/ZorvaLocal/Tests/ZorvaLocalTests \
      --gtest_filter='TinyModelForwardTest.*'
  /usr/bin/python3 Packages/ZorvaLocal/Tests/Fixtures/tiny_forward_goldens.py /tmp/tiny \
      > Packages/ZorvaLocal/Tests/Fixtures/tiny-forward-golden.txt

Each output line: a model folder name, then the logits of every prompt position.
The pass is written from the architectures' published definitions in float64, independently
of the runtime's code; only the file format readers are shared knowledge.
"""
import json
import math
import os
import struct
import sys

import numpy as np

PROMPT = [1, 17, 42, 5, 88, 63, 29, 3, 71]


def read_safetensors(path):
    with open(path, "rb") as f:
        data = f.read()
    (length,) = struct.unpack("<Q", data[:8])
    header = json.loads(data[8:8 + length])
    body = data[8 + length:]
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        begin, end = entry["data_offsets"]
        raw = body[begin:end]
        dtype = entry["dtype"]
        shape = entry["shape"]
        if dtype == "F32":
            array = np.frombuffer(raw, dtype="<f4").astype(np.float64)
        elif dtype == "F16":
            array = np.frombuffer(raw, dtype="<f2").astype(np.float64)
        elif dtype == "BF16":
            bits = np.frombuffer(raw, dtype="<u2").astype(np.uint32) << 16
            array = bits.view(np.float32).astype(np.float64)
        elif dtype == "U32":
            array = np.frombuffer(raw, dtype="<u4")
        else:
            raise ValueError(dtype)
        tensors[name] = array.reshape(shape)
    return tensors


def unpack_codes(words, bits, cols):
    """Codes lie low bits first in a little-endian stream of 32-bit words, row by row."""
    rows = words.shape[0]
    raw = words.astype("<u4").tobytes()
    bitstream = np.unpackbits(np.frombuffer(raw, dtype=np.uint8).reshape(rows, -1), axis=1,
                              bitorder="little")
    bitstream = bitstream[:, :cols * bits].reshape(rows, cols, bits)
    weights = (1 << np.arange(bits)).astype(np.int64)
    return (bitstream.astype(np.int64) * weights).sum(axis=2)


def weight(tensors, module, table):
    w = tensors[module + ".weight"]
    if module + ".scales" not in tensors:
        return w
    spec = table.get(module, table)
    bits, group = spec["bits"], spec["group_size"]
    cols = w.shape[1] * 32 // bits
    codes = unpack_codes(w, bits, cols).astype(np.float64)
    scales = np.repeat(tensors[module + ".scales"], group, axis=1)
    biases = np.repeat(tensors[module + ".biases"], group, axis=1)
    return codes * scales + biases


def rms_norm(x, w, eps, gemma):
    y = x / np.sqrt(np.mean(x * x, axis=-1, keepdims=True) + eps)
    return y * ((1.0 + w) if gemma else w)


def inverse_frequencies(dim, theta, scaling, max_positions, original_max=0):
    inv = 1.0 / theta ** (np.arange(0, dim, 2, dtype=np.float64) / dim)
    factor = 1.0
    kind = (scaling or {}).get("rope_type", (scaling or {}).get("type", "default"))
    if kind == "linear":
        inv = inv / scaling["factor"]
    elif kind == "llama3":
        f, low, high = scaling["factor"], scaling["low_freq_factor"], scaling["high_freq_factor"]
        old = scaling["original_max_position_embeddings"]
        wavelen = 2 * math.pi / inv
        scaled = np.where(wavelen > old / low, inv / f, inv)
        smooth = (old / wavelen - low) / (high - low)
        smoothed = (1 - smooth) * scaled / f + smooth * scaled
        medium = (wavelen >= old / high) & (wavelen <= old / low)
        inv = np.where(medium, smoothed, scaled)
    elif kind == "yarn":
        f = scaling["factor"]
        old = scaling["original_max_position_embeddings"]
        fast, slow = scaling.get("beta_fast", 32), scaling.get("beta_slow", 1)

        def correction(rotations):
            return dim * math.log(old / (rotations * 2 * math.pi)) / (2 * math.log(theta))

        low = max(math.floor(correction(fast)), 0)
        high = min(math.ceil(correction(slow)), dim - 1)
        if low == high:
            high += 0.001
        ramp = np.clip((np.arange(dim // 2) - low) / (high - low), 0, 1)
        extrapolation = 1 - ramp
        inv = (inv / f) * (1 - extrapolation) + inv * extrapolation
        factor = 0.1 * math.log(f) + 1.0 if f > 1 else 1.0
    elif kind in ("longrope", "su"):
        # The long factors throughout, scaled by the extension over the original context.
        inv = inv / np.array(scaling["long_factor"], dtype=np.float64)
        old = scaling.get("original_max_position_embeddings", original_max)
        extension = max_positions / old
        factor = math.sqrt(1 + math.log(extension) / math.log(old)) if extension > 1 else 1.0
    return inv, factor


def rotate(x, positions, inv, factor, rotary):
    # x: [tokens, heads, head_dim]; rotates the first `rotary` dims in the half-split layout.
    angles = np.outer(positions, inv)
    cos = (np.cos(angles) * factor)[:, None, :]
    sin = (np.sin(angles) * factor)[:, None, :]
    half = rotary // 2
    a = x[..., :half].copy()
    b = x[..., half:rotary].copy()
    out = x.copy()
    out[..., :half] = a * cos - b * sin
    out[..., half:rotary] = b * cos + a * sin
    return out


def forward(folder):
    config = json.load(open(os.path.join(folder, "config.json")))
    tensors = read_safetensors(os.path.join(folder, "model.safetensors"))
    table = config.get("quantization", {})
    kind = config["model_type"]
    gemma = kind == "gemma3_text"
    hidden, heads, kv = config["hidden_size"], config["num_attention_heads"], config["num_key_value_heads"]
    head_dim = config["head_dim"]
    eps = config["rms_norm_eps"]
    rotary = int(head_dim * config.get("partial_rotary_factor", 1.0))
    inv, factor = inverse_frequencies(rotary, config["rope_theta"], config.get("rope_scaling"),
                                      config["max_position_embeddings"],
                                      config.get("original_max_position_embeddings", 0))
    local_inv, _ = inverse_frequencies(rotary, config.get("rope_local_base_freq", 10000.0), None, 0)
    scale = 1 / math.sqrt(config.get("query_pre_attn_scalar", head_dim))
    attn_cap = config.get("attn_logit_softcapping") or 0
    final_cap = config.get("final_logit_softcapping") or 0
    layers = config["num_hidden_layers"]
    tokens = len(PROMPT)
    positions = np.arange(tokens)

    def linear(module, x, bias=True):
        y = x @ weight(tensors, module, table).T
        if bias and module + ".bias" in tensors:
            y = y + tensors[module + ".bias"]
        return y

    x = weight(tensors, "model.embed_tokens", table)[PROMPT]
    if gemma:
        x = x * math.sqrt(hidden)
    for i in range(layers):
        p = "model.layers.%d." % i
        sliding = False
        window = config.get("sliding_window")
        if kind == "mistral" or kind == "phi3":
            sliding = window is not None
        elif gemma:
            sliding = (i + 1) % config.get("sliding_window_pattern", 6) != 0
        use_rope = True
        if kind == "smollm3":
            use_rope = (i + 1) % config.get("no_rope_layer_interval", 4) != 0
        h = rms_norm(x, tensors[p + "input_layernorm.weight"], eps, gemma)
        if kind == "phi3":
            qkv = linear(p + "self_attn.qkv_proj", h)
            q, k, v = np.split(qkv, [heads * head_dim, heads * head_dim + kv * head_dim], axis=1)
        else:
            q, k, v = (linear(p + "self_attn.%s_proj" % n, h) for n in "qkv")
        q = q.reshape(tokens, heads, head_dim)
        k = k.reshape(tokens, kv, head_dim)
        v = v.reshape(tokens, kv, head_dim)
        if p + "self_attn.q_norm.weight" in tensors:
            q = rms_norm(q, tensors[p + "self_attn.q_norm.weight"], eps, gemma)
            k = rms_norm(k, tensors[p + "self_attn.k_norm.weight"], eps, gemma)
        if use_rope:
            layer_inv, layer_factor = (local_inv, 1.0) if gemma and sliding else (inv, factor)
            q = rotate(q, positions, layer_inv, layer_factor, rotary)
            k = rotate(k, positions, layer_inv, layer_factor, rotary)
        out = np.zeros((tokens, heads, head_dim))
        for t in range(tokens):
            start = max(0, t - window + 1) if sliding else 0
            for hd in range(heads):
                g = hd // (heads // kv)
                scores = k[start:t + 1, g] @ q[t, hd] * scale
                if attn_cap:
                    scores = np.tanh(scores / attn_cap) * attn_cap
                weights = np.exp(scores - scores.max())
                weights /= weights.sum()
                out[t, hd] = weights @ v[start:t + 1, g]
        o = linear(p + "self_attn.o_proj", out.reshape(tokens, -1))
        if gemma:
            o = rms_norm(o, tensors[p + "post_attention_layernorm.weight"], eps, gemma)
        x = x + o
        norm_name = "pre_feedforward_layernorm" if gemma else "post_attention_layernorm"
        h = rms_norm(x, tensors[p + norm_name + ".weight"], eps, gemma)
        if kind == "phi3":
            gate, up = np.split(linear(p + "mlp.gate_up_proj", h), 2, axis=1)
        else:
            gate, up = linear(p + "mlp.gate_proj", h), linear(p + "mlp.up_proj", h)
        if gemma:
            act = 0.5 * gate * (1 + np.tanh(math.sqrt(2 / math.pi) * (gate + 0.044715 * gate ** 3)))
        else:
            act = gate / (1 + np.exp(-gate))
        d = linear(p + "mlp.down_proj", act * up)
        if gemma:
            d = rms_norm(d, tensors[p + "post_feedforward_layernorm.weight"], eps, gemma)
        x = x + d
    x = rms_norm(x, tensors["model.norm.weight"], eps, gemma)
    head = "model.embed_tokens" if config.get("tie_word_embeddings") else "lm_head"
    logits = x @ weight(tensors, head, table).T
    if final_cap:
        logits = np.tanh(logits / final_cap) * final_cap
    return logits


def main():
    root = sys.argv[1]
    for name in sorted(os.listdir(root)):
        logits = forward(os.path.join(root, name))
        print(name + " " + " ".join("%.6g" % value for value in logits.reshape(-1)))


if __name__ == "__main__":
    main()
