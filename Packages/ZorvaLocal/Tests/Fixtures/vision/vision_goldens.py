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


def rotate_half(x):
    half = x.shape[-1] // 2
    return np.concatenate([-x[..., half:], x[..., :half]], axis=-1)


def rotate_3d(x, positions, inv, sections):
    # Multimodal rotary positions: frequency i turns with the time, height or width position as
    # the sections split the frequencies; positions: [3, tokens].
    axis = np.repeat(np.arange(3), sections)
    angles = positions[axis].T * inv  # [tokens, frequencies]
    emb = np.concatenate([angles, angles], axis=-1)[:, None, :]
    return x * np.cos(emb) + rotate_half(x) * np.sin(emb)


def llama_last_logits(t, table, prefix, head, tc, x, positions=None, sections=None, bias=False):
    hidden, heads, kv = tc["hidden_size"], tc["num_attention_heads"], tc["num_key_value_heads"]
    hd = tc.get("head_dim", hidden // heads)
    eps = tc["rms_norm_eps"]
    inv, factor = inverse_frequencies(hd, tc["rope_theta"], None, 0)
    n = x.shape[0]

    def place(h):
        if sections is None:
            return rotate(h, np.arange(n), inv, factor, hd)
        return rotate_3d(h, positions, inv, sections)

    def linear(module, h):
        y = h @ weight(t, module, table).T
        return y + t[module + ".bias"] if module + ".bias" in t else y

    for i in range(tc["num_hidden_layers"]):
        p = prefix + "layers.%d." % i
        h = rms_norm(x, t[p + "input_layernorm.weight"], eps, False)
        q = place(linear(p + "self_attn.q_proj", h).reshape(n, heads, hd))
        k = place(linear(p + "self_attn.k_proj", h).reshape(n, kv, hd))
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


def erf_gelu(x):
    return 0.5 * x * (1 + np.vectorize(math.erf)(x / math.sqrt(2)))


def qwen2_vl_features(t, table, prefix, vc, tile, windowed):
    ps, m, tp = vc["patch_size"], vc["spatial_merge_size"], vc["temporal_patch_size"]
    channels, height, width = tile.shape
    # pixel_values as the family's processor lays them out: the frame repeated in time, then
    # (grid_t, temporal, channel, h / m, m, patch, w / m, m, patch) permuted.
    frames = np.tile(tile[None], (tp, 1, 1, 1))
    gh, gw = height // ps, width // ps
    flat = frames.reshape(1, tp, channels, gh // m, m, ps, gw // m, m, ps)
    flat = flat.transpose(0, 3, 6, 4, 7, 2, 1, 5, 8).reshape(gh * gw, channels * tp * ps * ps)
    kernel = t[prefix + "patch_embed.proj.weight"]
    if kernel.shape[1] != 3:  # channels last
        kernel = kernel.transpose(0, 4, 1, 2, 3)
    x = flat @ kernel.reshape(kernel.shape[0], -1).T
    n, hidden = x.shape
    heads = vc["num_heads"]
    hd = hidden // heads
    # rot_pos_emb: row and column of each patch in the processor's order.
    hpos = np.repeat(np.arange(gh)[:, None], gw, 1).reshape(gh // m, m, gw // m, m)
    hpos = hpos.transpose(0, 2, 1, 3).reshape(-1)
    wpos = np.repeat(np.arange(gw)[None, :], gh, 0).reshape(gh // m, m, gw // m, m)
    wpos = wpos.transpose(0, 2, 1, 3).reshape(-1)
    dim = hd // 2
    inv = 1.0 / 10000 ** (np.arange(0, dim, 2, dtype=np.float64) / dim)
    freqs = np.concatenate([np.outer(hpos, inv), np.outer(wpos, inv)], axis=1)
    emb = np.concatenate([freqs, freqs], axis=1)
    unit = m * m
    full_bounds = [0, n]
    window_bounds = full_bounds
    full_layers = set(range(vc["depth"]))
    if windowed:
        # get_window_index: windows of merge blocks, padded with -100 and dropped.
        ws = vc["window_size"] // m // ps
        lh, lw = gh // m, gw // m
        index = np.arange(lh * lw).reshape(lh, lw)
        pad_h, pad_w = ws - lh % ws, ws - lw % ws
        nh, nw = (lh + pad_h) // ws, (lw + pad_w) // ws
        padded = np.pad(index, ((0, pad_h), (0, pad_w)), constant_values=-100)
        padded = padded.reshape(nh, ws, nw, ws).transpose(0, 2, 1, 3).reshape(nh * nw, ws, ws)
        seqlens = (padded != -100).sum(axis=(1, 2)).reshape(-1)
        padded = padded.reshape(-1)
        window_index = padded[padded != -100]
        cumulative = [0] + list(np.cumsum(seqlens) * unit)
        window_bounds = [b for i, b in enumerate(cumulative) if i == 0 or b != cumulative[i - 1]]
        x = x.reshape(n // unit, unit, -1)[window_index].reshape(n, -1)
        emb = emb.reshape(n // unit, unit, -1)[window_index].reshape(n, -1)
        full_layers = set(vc.get("fullatt_block_indexes", []))
    cos, sin = np.cos(emb)[:, None, :], np.sin(emb)[:, None, :]
    eps = 1e-6

    def norm(module, h):
        if windowed:
            return rms_norm(h, t[module + ".weight"], eps, False)
        return layer_norm(h, t[module + ".weight"], t[module + ".bias"], eps)

    def linear(module, h):
        return h @ weight(t, module, table).T + t[module + ".bias"]

    for i in range(vc["depth"]):
        p = prefix + "blocks.%d." % i
        h = norm(p + "norm1", x)
        q, k, v = linear(p + "attn.qkv", h).reshape(n, 3, heads, hd).transpose(1, 0, 2, 3)
        q = q * cos + rotate_half(q) * sin
        k = k * cos + rotate_half(k) * sin
        bounds = full_bounds if i in full_layers else window_bounds
        attended = np.zeros((n, heads, hd))
        for a, b in zip(bounds[:-1], bounds[1:]):
            scores = np.einsum("qhd,khd->hqk", q[a:b], k[a:b]) / math.sqrt(hd)
            scores = np.exp(scores - scores.max(axis=-1, keepdims=True))
            scores /= scores.sum(axis=-1, keepdims=True)
            attended[a:b] = np.einsum("hqk,khd->qhd", scores, v[a:b])
        x = x + linear(p + "attn.proj", attended.reshape(n, hidden))
        h = norm(p + "norm2", x)
        if windowed:
            gate = linear(p + "mlp.gate_proj", h)
            x = x + linear(p + "mlp.down_proj", gate / (1 + np.exp(-gate)) * linear(p + "mlp.up_proj", h))
        else:
            h = linear(p + "mlp.fc1", h)
            x = x + linear(p + "mlp.fc2", h / (1 + np.exp(-1.702 * h)))
    h = norm(prefix + "merger.ln_q", x).reshape(-1, hidden * unit)
    out = linear(prefix + "merger.mlp.2", erf_gelu(linear(prefix + "merger.mlp.0", h)))
    if windowed:
        out = out[np.argsort(window_index)]
    return out, (1, gh // m, gw // m)


def prompt_rows(prompt, features, embed):
    """The input rows of the prompt: its image rows in order from the features, the others
    embedded."""
    rows, row = [], 0
    for token in prompt:
        if token < 0:
            rows.append(features[row])
            row += 1
        else:
            rows.append(embed[token])
    assert row == features.shape[0]
    return np.array(rows)


def rope_index(prompt, grid):
    # get_rope_index: text one after another; an image's rows on its grid from the next
    # position; the text after it from the largest position so far plus one.
    positions, i, start = [], 0, 0
    while i < len(prompt):
        if prompt[i] < 0:
            t, h, w = grid
            for tt in range(t):
                for hh in range(h):
                    for ww in range(w):
                        positions.append([start + tt, start + hh, start + ww])
            i += t * h * w
            start = max(max(p) for p in positions) + 1
        else:
            positions.append([start] * 3)
            start += 1
            i += 1
    return np.array(positions, dtype=np.float64).T


def run_qwen2_vl(folder, config, t, table):
    converted = "vision_tower.merger.ln_q.weight" in t
    vision = "vision_tower." if converted else "visual."
    text = "language_model.model." if converted else "model."
    head = "language_model.lm_head" if converted else "lm_head"
    vc = config["vision_config"]
    shape = json.load(open(os.path.join(folder, "tile.json")))
    tile = np.fromfile(os.path.join(folder, "tiles.bin"), dtype="<f4").astype(np.float64)
    tile = tile.reshape(3, shape["height"], shape["width"])
    features, grid = qwen2_vl_features(t, table, vision, vc, tile, config["model_type"] == "qwen2_5_vl")
    prompt = json.load(open(os.path.join(folder, "prompt.json")))
    embed = weight(t, text + "embed_tokens", table)
    rows = prompt_rows(prompt, features, embed)
    logits = llama_last_logits(t, table, text, head, config, rows, rope_index(prompt, grid),
                               config["rope_scaling"]["mrope_section"], True)
    return features, logits


def gemma3_features(t, table, config, tile):
    vc = config["vision_config"]
    x = siglip(t, table, "vision_tower.vision_model.", vc, tile)
    hidden = vc["hidden_size"]
    side = vc["image_size"] // vc["patch_size"]
    per = int(round(config["mm_tokens_per_image"] ** 0.5))
    k = side // per
    # The patch grid as channels of a picture, averaged in k × k pools, read row by row.
    grid = x.T.reshape(hidden, side, side)
    pooled = grid.reshape(hidden, per, k, per, k).mean(axis=(2, 4)).reshape(hidden, per * per).T
    normed = rms_norm(pooled, t["multi_modal_projector.mm_soft_emb_norm.weight"],
                      vc.get("layer_norm_eps", 1e-6), True)
    return normed @ t["multi_modal_projector.mm_input_projection_weight"]


def gemma3_last_logits(t, table, prefix, tc, x, image_blocks):
    hidden, heads, kv, hd = (tc["hidden_size"], tc["num_attention_heads"],
                             tc["num_key_value_heads"], tc["head_dim"])
    eps = tc.get("rms_norm_eps", 1e-6)
    n = x.shape[0]
    window, pattern = tc["sliding_window"], tc["sliding_window_pattern"]
    inv_global, factor = inverse_frequencies(hd, tc["rope_theta"], tc.get("rope_scaling"), 0)
    inv_local, _ = inverse_frequencies(hd, tc["rope_local_base_freq"], None, 0)
    scale = tc["query_pre_attn_scalar"] ** -0.5
    positions = np.arange(n)
    q_at, k_at = np.meshgrid(np.arange(n), np.arange(n), indexing="ij")
    causal = k_at <= q_at
    windowed = causal & (q_at - k_at < window)
    # The tokens of one image attend each other both ways.
    same_image = np.zeros((n, n), dtype=bool)
    for a, b in image_blocks:
        same_image[a:b, a:b] = True

    def linear(module, h):
        return h @ weight(t, module, table).T

    def norm(module, h):
        return rms_norm(h, t[module + ".weight"], eps, True)

    for i in range(tc["num_hidden_layers"]):
        p = prefix + "layers.%d." % i
        sliding = (i + 1) % pattern != 0
        mask = (windowed if sliding else causal) | same_image
        inv, f = (inv_local, 1.0) if sliding else (inv_global, factor)
        h = norm(p + "input_layernorm", x)
        q = norm(p + "self_attn.q_norm", linear(p + "self_attn.q_proj", h).reshape(n, heads, hd))
        k = norm(p + "self_attn.k_norm", linear(p + "self_attn.k_proj", h).reshape(n, kv, hd))
        v = linear(p + "self_attn.v_proj", h).reshape(n, kv, hd)
        q = rotate(q, positions, inv, f, hd)
        k = rotate(k, positions, inv, f, hd)
        out = np.zeros((n, heads, hd))
        for hh in range(heads):
            g = hh // (heads // kv)
            scores = q[:, hh] @ k[:, g].T * scale
            scores = np.where(mask, scores, -np.inf)
            w = np.exp(scores - scores.max(axis=-1, keepdims=True))
            out[:, hh] = (w / w.sum(axis=-1, keepdims=True)) @ v[:, g]
        x = x + norm(p + "post_attention_layernorm", linear(p + "self_attn.o_proj", out.reshape(n, -1)))
        h = norm(p + "pre_feedforward_layernorm", x)
        d = linear(p + "mlp.down_proj", gelu_tanh(linear(p + "mlp.gate_proj", h)) * linear(p + "mlp.up_proj", h))
        x = x + norm(p + "post_feedforward_layernorm", d)
    x = norm(prefix + "norm", x[-1:])
    return (x @ weight(t, prefix + "embed_tokens", table).T)[0]


def run_gemma3(folder, config, t, table):
    vc, tc = config["vision_config"], config["text_config"]
    size = vc["image_size"]
    tile = np.fromfile(os.path.join(folder, "tiles.bin"), dtype="<f4").astype(np.float64)
    features = gemma3_features(t, table, config, tile.reshape(3, size, size))
    prompt = json.load(open(os.path.join(folder, "prompt.json")))
    text = "language_model.model."
    embed = weight(t, text + "embed_tokens", table)
    rows, row, blocks = [], 0, []
    for i, token in enumerate(prompt):
        if token < 0:
            if row == 0:
                blocks.append((i, i + features.shape[0]))
            rows.append(features[row])
            row += 1
        else:
            # Token embeddings scaled by the square root of the width; image rows as they are.
            rows.append(embed[token] * math.sqrt(tc["hidden_size"]))
    assert row == features.shape[0]
    return features, gemma3_last_logits(t, table, text, tc, np.array(rows), blocks)


def run(folder):
    config = json.load(open(os.path.join(folder, "config.json")))
    if config["model_type"] == "gemma3":
        t = read_safetensors(os.path.join(folder, "model.safetensors"))
        return run_gemma3(folder, config, t, config.get("quantization", {}))
    if config["model_type"] in ("qwen2_vl", "qwen2_5_vl"):
        t = read_safetensors(os.path.join(folder, "model.safetensors"))
        return run_qwen2_vl(folder, config, t, config.get("quantization", {}))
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
    rows = prompt_rows(prompt, features, embed)
    logits = llama_last_logits(t, table, text, head, tc, rows)
    return features, logits


def main():
    root = sys.argv[1]
    for name in sorted(os.listdir(root)):
        features, logits = run(os.path.join(root, name))
        print(name + " features " + " ".join("%.6g" % v for v in features.reshape(-1)))
        print(name + " logits " + " ".join("%.6g" % v for v in logits))


if __name__ == "__main__":
    main()
