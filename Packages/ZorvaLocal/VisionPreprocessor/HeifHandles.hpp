#pragma once

#include <libheif/heif.h>

#include <memory>

namespace zorva::local {

// Owners of the HEIF library's objects.
struct HeifDeleter {
    void operator()(heif_context *context) const noexcept { heif_context_free(context); }
    void operator()(const heif_image_handle *handle) const noexcept {
        heif_image_handle_release(handle);
    }
    void operator()(const heif_image *image) const noexcept { heif_image_release(image); }
    void operator()(heif_image *image) const noexcept { heif_image_release(image); }
    void operator()(heif_encoder *encoder) const noexcept { heif_encoder_release(encoder); }
    void operator()(heif_decoding_options *options) const noexcept {
        heif_decoding_options_free(options);
    }
    void operator()(heif_encoding_options *options) const noexcept {
        heif_encoding_options_free(options);
    }
};

template <class T>
using HeifPointer = std::unique_ptr<T, HeifDeleter>;

// Initialises the library once; it is released when the program ends, the coders' global tables
// with it.
void useHeifLibrary();

} // namespace zorva::local
