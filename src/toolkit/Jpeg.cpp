#include "Jpeg.h"

#include "Exception.h"

#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <vector>

namespace {

// The library reports fatal errors through error_exit, which must not return: jump back to
// the decode call with the message kept.
struct ErrorManager {
    jpeg_error_mgr library;
    std::jmp_buf escape;
    char message[JMSG_LENGTH_MAX];
};

void ExitWithMessage(j_common_ptr info) {
    auto* errors = reinterpret_cast<ErrorManager*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->escape, 1);
}

void IgnoreMessage(j_common_ptr, int) {}

struct Decoded {
    std::vector<unsigned char> rgb;
    int width = 0;
    int height = 0;
};

// Holds no object with a destructor of its own across the jump: everything it fills lives in
// the caller. Returns false with the library's message on failure.
bool DecodeInto(std::string_view data, Decoded& out, ErrorManager& errors) {
    jpeg_decompress_struct info{};
    info.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = ExitWithMessage;
    errors.library.emit_message = IgnoreMessage;
    if (setjmp(errors.escape)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(data.data()),
                 static_cast<unsigned long>(data.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.width = static_cast<int>(info.output_width);
    out.height = static_cast<int>(info.output_height);
    const std::size_t stride = std::size_t(info.output_width) * 3;
    out.rgb.resize(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + stride * info.output_scanline;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

} // namespace

QImage DecodeJpeg(std::string_view data) {
    Decoded decoded;
    ErrorManager errors{};
    if (!DecodeInto(data, decoded, errors))
        throw Exception(std::string("JPEG-Fehler: ") + errors.message);
    QImage picture(decoded.width, decoded.height, QImage::Format_RGB888);
    const int stride = decoded.width * 3;
    for (int y = 0; y < decoded.height; ++y)
        std::copy_n(decoded.rgb.data() + std::size_t(y) * stride, stride, picture.scanLine(y));
    return picture;
}
