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
    """A matrix, or a stack of them (experts first) when the tensors have three dimensions."""
    w = tensors[module + ".weight"]
    if module + ".scales" not in tensors:
        return w
    spec = table.get(module, table)
    bits, group = spec["bits"], spec["group_size"]
    stack = w.shape[:-2]
    w = w.reshape(-1, w.shape[-1])
    cols = w.shape[1] * 32 // bits
    codes = unpack_codes(w, bits, cols).astype(np.float64)
    scales = tensors[module + ".scales"].reshape(w.shape[0], -1)
    biases = tensors[module + ".biases"].reshape(w.shape[0], -1)
    dense = codes * np.repeat(scales, group, axis=1) + np.repeat(biases, group, axis=1)
    return dense.reshape(stack + (w.shape[0] // max(1, int(np.prod(stack))), cols))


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


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / e.sum(axis=-1, keepdims=True)


def layer_kinds(config):
    """Per layer: whether it is a short convolution (lfm2) and whether it is sparse (qwen3_moe)."""
    n = config["num_hidden_layers"]
    conv = [False] * n
    if config["model_type"] == "lfm2":
        if "layer_types" in config:
            conv = [t == "conv" for t in config["layer_types"]]
        elif "full_attn_idxs" in config:
            conv = [i not in config["full_attn_idxs"] for i in range(n)]
    sparse = [False] * n
    if config["model_type"] == "qwen3_moe":
        step = config.get("decoder_sparse_step", 1)
        dense = config.get("mlp_only_layers", [])
        sparse = [i not in dense and (i + 1) % step == 0 for i in range(n)]
    return conv, sparse


def lfm2_intermediate(config):
    size = config.get("block_ff_dim", config["intermediate_size"])
    if config.get("block_auto_adjust_ff_dim", True):
        size = int(2 * size / 3)
        size = int(config.get("block_ffn_dim_multiplier", 1.0) * size)
        multiple = config.get("block_multiple_of", 256)
        size = multiple * ((size + multiple - 1) // multiple)
    return size


def forward(folder):
    config = json.load(open(os.path.join(folder, "config.json")))
    tensors = read_safetensors(os.path.join(folder, "model.safetensors"))
    table = config.get("quantization", {})
    kind = config["model_type"]
    gemma = kind == "gemma3_text"
    lfm = kind == "lfm2"
    hidden, heads, kv = config["hidden_size"], config["num_attention_heads"], config["num_key_value_heads"]
    head_dim = config["head_dim"]
    eps = config["norm_eps"] if lfm else config["rms_norm_eps"]
    conv_layers, sparse_layers = layer_kinds(config)
    taps = config.get("conv_L_cache", 3)
    if lfm:
        assert lfm2_intermediate(config) == 128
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

    def attention(p, h, i):
        sliding = False
        window = config.get("sliding_window")
        if kind == "mistral" or kind == "phi3":
            sliding = window is not None
        elif gemma:
            sliding = (i + 1) % config.get("sliding_window_pattern", 6) != 0
        use_rope = True
        if kind == "smollm3":
            use_rope = (i + 1) % config.get("no_rope_layer_interval", 4) != 0
        if kind == "phi3":
            qkv = linear(p + "self_attn.qkv_proj", h)
            q, k, v = np.split(qkv, [heads * head_dim, heads * head_dim + kv * head_dim], axis=1)
        else:
            q, k, v = (linear(p + "self_attn.%s_proj" % n, h) for n in "qkv")
        q = q.reshape(tokens, heads, head_dim)
        k = k.reshape(tokens, kv, head_dim)
        v = v.reshape(tokens, kv, head_dim)
        norm = "self_attn.q_layernorm" if lfm else "self_attn.q_norm"
        if p + norm + ".weight" in tensors:
            q = rms_norm(q, tensors[p + norm + ".weight"], eps, gemma)
            k = rms_norm(k, tensors[p + norm.replace("q_", "k_") + ".weight"], eps, gemma)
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
        o = linear(p + ("self_attn.out_proj" if lfm else "self_attn.o_proj"), out.reshape(tokens, -1))
        if gemma:
            o = rms_norm(o, tensors[p + "post_attention_layernorm.weight"], eps, gemma)
        return o

    def activation(gate):
        if gemma:
            return 0.5 * gate * (1 + np.tanh(math.sqrt(2 / math.pi) * (gate + 0.044715 * gate ** 3)))
        return gate / (1 + np.exp(-gate))

    def feed_forward(p, h):
        if kind == "phi3":
            gate, up = np.split(linear(p + "mlp.gate_up_proj", h), 2, axis=1)
            return linear(p + "mlp.down_proj", activation(gate) * up)
        if lfm:
            gate, up = linear(p + "feed_forward.w1", h), linear(p + "feed_forward.w3", h)
            return linear(p + "feed_forward.w2", activation(gate) * up)
        gate, up = linear(p + "mlp.gate_proj", h), linear(p + "mlp.up_proj", h)
        return linear(p + "mlp.down_proj", activation(gate) * up)

    def experts(p, h):
        # Softmax over the router's logits, the top k per token (renormalised when the
        # configuration asks), each chosen expert's SwiGLU weighted and summed.
        probabilities = softmax(linear(p + "mlp.gate", h))
        count = config["num_experts_per_tok"]
        stacked = p + "mlp.switch_mlp.gate_proj.weight" in tensors

        def expert(e, name):
            if stacked:
                return weight(tensors, p + "mlp.switch_mlp." + name, table)[e]
            return weight(tensors, p + "mlp.experts.%d.%s" % (e, name), table)

        out = np.zeros((tokens, hidden))
        for t in range(tokens):
            chosen = np.argsort(-probabilities[t], kind="stable")[:count]
            weights = probabilities[t, chosen]
            if config.get("norm_topk_prob", False):
                weights = weights / weights.sum()
            for w, e in zip(weights, chosen):
                gate = h[t] @ expert(e, "gate_proj").T
                up = h[t] @ expert(e, "up_proj").T
                out[t] += w * ((activation(gate) * up) @ expert(e, "down_proj").T)
        return out

    x = weight(tensors, "model.embed_tokens", table)[PROMPT]
    if gemma:
        x = x * math.sqrt(hidden)
    for i in range(layers):
        p = "model.layers.%d." % i
        h = rms_norm(x, tensors[p + ("operator_norm.weight" if lfm else "input_layernorm.weight")],
                     eps, gemma)
        if conv_layers[i]:
            # Gated short convolution: in_proj to (B, C, x), B*x convolved causally per channel
            # with a zero history, times C, then out_proj.
            bcx = linear(p + "conv.in_proj", h)
            b, c, xx = bcx[:, :hidden], bcx[:, hidden:2 * hidden], bcx[:, 2 * hidden:]
            bx = b * xx
            kernel = tensors[p + "conv.conv.weight"].reshape(hidden, taps)
            conv = np.zeros((tokens, hidden))
            for t in range(tokens):
                for j in range(taps):
                    source = t - (taps - 1) + j
                    if source >= 0:
                        conv[t] += kernel[:, j] * bx[source]
            if p + "conv.conv.bias" in tensors:
                conv = conv + tensors[p + "conv.conv.bias"]
            x = x + linear(p + "conv.out_proj", c * conv)
        else:
            x = x + attention(p, h, i)
        norm_name = "pre_feedforward_layernorm" if gemma else (
            "ffn_norm" if lfm else "post_attention_layernorm")
        h = rms_norm(x, tensors[p + norm_name + ".weight"], eps, gemma)
        if sparse_layers[i]:
            d = experts(p, h)
        else:
            d = feed_forward(p, h)
        if gemma:
            d = rms_norm(d, tensors[p + "post_feedforward_layernorm.weight"], eps, gemma)
        x = x + d
    x = rms_norm(x, tensors["model.embedding_norm.weight" if lfm else "model.norm.weight"], eps, gemma)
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
