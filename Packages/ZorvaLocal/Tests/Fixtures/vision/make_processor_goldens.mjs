// Reference outputs of the image processors for the committed test images, from the npm
// package @huggingface/transformers. Run by hand when the images or the settings change:
//   npm install --prefix /tmp/processor-reference @huggingface/transformers --ignore-scripts
//   TRANSFORMERS_JS=/tmp/processor-reference/node_modules/@huggingface/transformers/dist/transformers.node.mjs \
//       node Packages/ZorvaLocal/Tests/Fixtures/vision/make_processor_goldens.mjs
// Writes the test images (when missing) and processor-golden.json beside this script.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const tf = await import(process.env.TRANSFORMERS_JS ?? '@huggingface/transformers');
const { Gemma3ImageProcessor, Idefics3ImageProcessor, Qwen2VLImageProcessor, RawImage } = tf;

// Smooth colour fields with soft shapes: resampling filters agree on them closely, while a wrong
// size, tile order, channel order or constant shows at once.
const images = [
    { name: 'landscape', width: 40, height: 24 },
    { name: 'portrait', width: 18, height: 30 },
    { name: 'small', width: 12, height: 12 },
];
function draw(width, height, seed) {
    const data = new Uint8ClampedArray(width * height * 3);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const u = x / width, v = y / height;
            const d = Math.hypot(u - 0.3 - 0.1 * seed, v - 0.6);
            const i = 3 * (y * width + x);
            data[i] = 40 + 180 * u;
            data[i + 1] = 30 + 150 * v + 40 * Math.exp(-d * d * 20);
            data[i + 2] = 200 - 120 * u * v;
        }
    }
    return data;
}
for (const [seed, image] of images.entries()) {
    const file = path.join(here, image.name + '.png');
    if (!fs.existsSync(file)) {
        const raw = new RawImage(draw(image.width, image.height, seed), image.width, image.height, 3);
        await raw.save(file);
    }
}

const round = (values) => Array.from(values, (v) => Math.round(v * 1e4) / 1e4);
const out = {
    idefics3: { config: null, images: [], layouts: [] },
    qwen2_vl: { config: null, images: [], layouts: [] },
    gemma3: { config: null, images: [] },
};

// Small tiles, so that the committed tensors stay small; the family's own constants.
const small = {
    do_convert_rgb: true, do_image_splitting: true, do_normalize: true, do_pad: true,
    do_rescale: true, do_resize: true, image_mean: [0.5, 0.5, 0.5], image_std: [0.5, 0.5, 0.5],
    max_image_size: { longest_edge: 16 }, resample: 1, rescale_factor: 1 / 255,
    size: { longest_edge: 32 },
};
out.idefics3.config = small;
const processor = new Idefics3ImageProcessor(small);
for (const image of images) {
    const raw = await RawImage.read(path.join(here, image.name + '.png'));
    const result = await processor(raw, { return_row_col_info: true });
    out.idefics3.images.push({
        name: image.name, dims: result.pixel_values.dims.slice(1),
        rows: result.rows[0][0], cols: result.cols[0][0],
        values: round(result.pixel_values.data),
    });
}
// The tile grids of the published settings (longest edge 2048, tiles of 512) for a few sizes.
const published = new Idefics3ImageProcessor({ ...small, max_image_size: { longest_edge: 512 },
                                               size: { longest_edge: 2048 } });
for (const [width, height] of [[384, 384], [768, 512], [512, 768], [2048, 300], [100, 1500]]) {
    const raw = new RawImage(new Uint8ClampedArray(width * height * 3).fill(128), width, height, 3);
    const result = await published(raw, { return_row_col_info: true });
    out.idefics3.layouts.push({ width, height, rows: result.rows[0][0], cols: result.cols[0][0],
                                tiles: result.pixel_values.dims[1] });
}

// qwen2-vl: patches of 4 merged by 2, a budget of 1024 pixels, so that the test images are
// resized up, down and not at all; the family's own constants.
const qwenSmall = {
    do_convert_rgb: true, do_normalize: true, do_rescale: true, do_resize: true,
    image_mean: [0.48145466, 0.4578275, 0.40821073], image_std: [0.26862954, 0.26130258, 0.27577711],
    min_pixels: 64, max_pixels: 1024, patch_size: 4, merge_size: 2, temporal_patch_size: 2,
    resample: 3, rescale_factor: 1 / 255,
};
out.qwen2_vl.config = qwenSmall;
const qwen = new Qwen2VLImageProcessor(qwenSmall);
for (const image of images) {
    const raw = await RawImage.read(path.join(here, image.name + '.png'));
    const result = await qwen(raw);
    out.qwen2_vl.images.push({
        name: image.name, dims: result.pixel_values.dims,
        grid: Array.from(result.image_grid_thw.data, Number),
        values: round(result.pixel_values.data),
    });
}
// The grids of the published settings (patches of 14, minimum 3136 pixels) within the family's
// budget of 602,112 pixels.
const qwenPublished = new Qwen2VLImageProcessor({ ...qwenSmall, min_pixels: 3136, max_pixels: 602112,
                                                  patch_size: 14 });
for (const [width, height] of [[384, 384], [768, 512], [512, 768], [2048, 300], [100, 1500], [20, 20]]) {
    const raw = new RawImage(new Uint8ClampedArray(width * height * 3).fill(128), width, height, 3);
    const result = await qwenPublished(raw);
    out.qwen2_vl.layouts.push({ width, height, grid: Array.from(result.image_grid_thw.data, Number) });
}

// gemma3: the whole image to the encoder's square (16 here) with the triangle filter.
const gemmaSmall = {
    do_convert_rgb: true, do_normalize: true, do_rescale: true, do_resize: true,
    image_mean: [0.5, 0.5, 0.5], image_std: [0.5, 0.5, 0.5], resample: 2, rescale_factor: 1 / 255,
    size: { height: 16, width: 16 },
};
out.gemma3.config = gemmaSmall;
const gemma = new Gemma3ImageProcessor(gemmaSmall);
for (const image of images) {
    const raw = await RawImage.read(path.join(here, image.name + '.png'));
    const result = await gemma(raw);
    out.gemma3.images.push({ name: image.name, dims: result.pixel_values.dims.slice(1),
                             values: round(result.pixel_values.data) });
}
fs.writeFileSync(path.join(here, 'processor-golden.json'), JSON.stringify(out) + '\n');
