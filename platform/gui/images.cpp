/*
 * Decodes JPEG, PNG and GIF bytes into QImage, picking the decoder from the leading signature
 * bytes, and encodes a QImage back to PNG. JPEG goes through libjpeg, with error_exit replaced by
 * a longjmp back into decodeJpeg; PNG goes through libpng's simplified read and write calls; GIF
 * goes through giflib, which pulls bytes from the GifAnimation's own buffer through readGif.
 * GifAnimation keeps a single canvas: each advance decodes the next frame, applies the previous
 * frame's disposal, paints the new frame over the canvas, and reopens the stream after the trailer
 * so the animation loops. Every decoder checks dimensions with sizeOk before it allocates the
 * image.
 */
#include "platform/gui/images.h"

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <setjmp.h>
#include <stdio.h>  // jpeglib.h needs FILE

#include <QPainter>
#include <algorithm>
#include <cstring>
#include <vector>

namespace gui::img {
namespace {

// Pictures beyond this are refused rather than allocated.
constexpr std::int64_t kMaxPixels = 64LL * 1024 * 1024;
constexpr int kMaxSide = 16384;

// Widened to 64 bits so w * h cannot overflow. For example, 16384 x 4096 is exactly 64Mi pixels
// and passes, while 16384 x 4097 is refused. Zero and negative sides are refused as well.
bool sizeOk(std::int64_t w, std::int64_t h) {
  return w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide && w * h <= kMaxPixels;
}

// mgr is the first member, so the err pointer that libjpeg hands back, which points at mgr, can be
// cast to the whole JpegError to reach jump.
struct JpegError {
  jpeg_error_mgr mgr;
  jmp_buf jump;
};

// libjpeg's error_exit must never return to the library. This jumps back to the setjmp in
// decodeJpeg, which destroys the decoder there.
void jpegFail(j_common_ptr info) {
  longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}
// Replaces libjpeg's warning and message output with no-ops so that corrupt files stay silent.
void jpegSilent(j_common_ptr, int) {}
void jpegNoMessage(j_common_ptr) {}

// Everything the decoder changes lives on the heap, so nothing is lost across the longjmp.
struct JpegState {
  jpeg_decompress_struct info;
  JpegError error;
  QImage image;
  // Scratch buffer of 4 bytes per pixel, used only for CMYK scanlines that still need converting.
  std::vector<JSAMPLE> row;
};

}  // namespace

// Input shorter than a signature can never match it and falls through to Unknown.
Format sniff(const std::uint8_t* data, std::size_t size) {
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return Format::Jpeg;
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return Format::Png;
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0))
    return Format::Gif;
  return Format::Unknown;
}

QImage decodeJpeg(const std::uint8_t* data, std::size_t size) {
  // The upper bound keeps the length within the unsigned long that jpeg_mem_src takes.
  if (!data || size == 0 || size > 0x7FFFFFFF) return {};
  auto s = std::make_unique<JpegState>();
  s->info.err = jpeg_std_error(&s->error.mgr);
  s->error.mgr.error_exit = jpegFail;
  s->error.mgr.emit_message = jpegSilent;
  s->error.mgr.output_message = jpegNoMessage;
  // Returns nonzero when jpegFail jumps back here after any libjpeg error that occurs later in
  // this function; the decoder is destroyed and a null image is returned.
  if (setjmp(s->error.jump)) {
    jpeg_destroy_decompress(&s->info);
    return {};
  }
  jpeg_create_decompress(&s->info);
  jpeg_mem_src(&s->info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&s->info, TRUE);
  bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
  // Non-CMYK data is decoded straight into the image rows as BGRA, which matches the byte layout
  // of Format_RGB32 on little-endian machines.
  s->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
  jpeg_start_decompress(&s->info);
  int w = static_cast<int>(s->info.output_width);
  int h = static_cast<int>(s->info.output_height);
  // Checked after jpeg_start_decompress, because only then are the output dimensions known, and
  // before the image is allocated.
  if (!sizeOk(w, h)) {
    jpeg_destroy_decompress(&s->info);
    return {};
  }
  s->image = QImage(w, h, QImage::Format_RGB32);
  s->row.resize(static_cast<size_t>(w) * 4);
  while (s->info.output_scanline < s->info.output_height) {
    int y = static_cast<int>(s->info.output_scanline);
    JSAMPROW rows[1] = {cmyk ? s->row.data() : s->image.scanLine(y)};
    jpeg_read_scanlines(&s->info, rows, 1);
    if (cmyk) {
      // Adobe writes CMYK inverted: each channel already holds 255 - ink.
      auto* out = reinterpret_cast<QRgb*>(s->image.scanLine(y));
      for (int x = 0; x < w; ++x) {
        const JSAMPLE* p = &s->row[static_cast<size_t>(x) * 4];
        int k = p[3];
        // Both the inverted channel and the inverted K scale toward black. For example, p = (200,
        // 100, 255, 128) gives RGB (100, 50, 128).
        out[x] = qRgb(p[0] * k / 255, p[1] * k / 255, p[2] * k / 255);
      }
    }
  }
  jpeg_finish_decompress(&s->info);
  jpeg_destroy_decompress(&s->info);
  return std::move(s->image);
}

QImage decodePng(const std::uint8_t* data, std::size_t size) {
  if (!data || size == 0) return {};
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // Fails on a bad signature or header and returns a null image.
  if (!png_image_begin_read_from_memory(&image, data, size)) return {};
  if (!sizeOk(image.width, image.height)) {
    png_image_free(&image);
    return {};
  }
  image.format = PNG_FORMAT_BGRA;  // QImage's ARGB32 byte order on little-endian machines
  QImage out(static_cast<int>(image.width), static_cast<int>(image.height), QImage::Format_ARGB32);
  // The stride comes from the QImage so that any row padding is honoured.
  if (!png_image_finish_read(&image, nullptr, out.bits(),
                             static_cast<png_int_32>(out.bytesPerLine()), nullptr)) {
    png_image_free(&image);
    return {};
  }
  return out;
}

QImage decodeStill(const Bytes& bytes) {
  switch (sniff(bytes.data(), bytes.size())) {
    case Format::Jpeg:
      return decodeJpeg(bytes.data(), bytes.size());
    case Format::Png:
      return decodePng(bytes.data(), bytes.size());
    case Format::Gif: {
      auto gif = GifAnimation::open(bytes);
      // The first composited frame is copied so the returned image does not share data with the
      // animation object, which is destroyed when this returns.
      return gif ? gif->frame().copy() : QImage();
    }
    default:
      return {};
  }
}

// The first write, with a null buffer, only measures the encoded size. The second writes into a
// buffer of that size, and resize trims the buffer to the bytes actually written. Any failure, or
// a null source, gives empty bytes.
Bytes encodePng(const QImage& source) {
  if (source.isNull()) return {};
  QImage argb = source.convertToFormat(QImage::Format_ARGB32);
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(argb.width());
  image.height = static_cast<png_uint_32>(argb.height());
  image.format = PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  auto stride = static_cast<png_int_32>(argb.bytesPerLine());
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, argb.constBits(), stride, nullptr))
    return {};
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, argb.constBits(), stride, nullptr))
    return {};
  out.resize(size);
  return out;
}

// ---- GIF --------------------------------------------------------------------------------------

int readGif(void* file, std::uint8_t* buffer, int wanted) {
  // giflib's read callback. UserData holds the GifAnimation that was passed to DGifOpen. At most
  // `wanted` bytes are copied from pos_, fewer near the end of the data, and none when `wanted` is
  // not positive.
  auto* self = static_cast<GifAnimation*>(static_cast<GifFileType*>(file)->UserData);
  std::size_t left = self->data_.size() - self->pos_;
  std::size_t n = std::min<std::size_t>(left, wanted > 0 ? static_cast<std::size_t>(wanted) : 0);
  std::memcpy(buffer, self->data_.data() + self->pos_, n);
  self->pos_ += n;
  return static_cast<int>(n);
}

namespace {
// Adapter with giflib's input-function signature that forwards to readGif, the friend function
// that may touch data_ and pos_.
int gifRead(GifFileType* file, GifByteType* buffer, int wanted) {
  return readGif(file, buffer, wanted);
}
}  // namespace

GifAnimation::~GifAnimation() {
  if (gif_) DGifCloseFile(static_cast<GifFileType*>(gif_), nullptr);
}

// Takes ownership of the bytes. The canvas has the logical screen size from the header, not the
// size of any one frame. Null is returned when the header does not open, the size fails sizeOk, or
// no frame decodes.
std::unique_ptr<GifAnimation> GifAnimation::open(Bytes bytes) {
  std::unique_ptr<GifAnimation> a(new GifAnimation);
  a->data_ = std::move(bytes);
  if (!a->reopen()) return nullptr;
  auto* gif = static_cast<GifFileType*>(a->gif_);
  int w = gif->SWidth, h = gif->SHeight;
  if (!sizeOk(w, h)) return nullptr;
  a->canvas_ = QImage(w, h, QImage::Format_ARGB32);
  a->canvas_.fill(Qt::transparent);
  if (!a->decodeNext()) return nullptr;
  return a;
}

// Restarts from byte 0 and resets the per-pass counter and the pending graphics-control values.
// canvas_ and pendingDisposal_ are left for decodeNext to reset.
bool GifAnimation::reopen() {
  if (gif_) DGifCloseFile(static_cast<GifFileType*>(gif_), nullptr);
  pos_ = 0;
  int error = 0;
  gif_ = DGifOpen(this, gifRead, &error);
  framesThisPass_ = 0;
  transparent_ = -1;
  disposal_ = 0;
  return gif_ != nullptr;
}

void GifAnimation::advance() {
  if (frameCount_ == 1) return;
  // A failure after the first frame sets frameCount_ to 1, so animated() turns false and later
  // calls do nothing.
  if (!decodeNext()) frameCount_ = 1;  // broken beyond the first frame: stay on what shows
}

// Reads records until one image is painted; returns true for each painted frame. At the trailer or
// on any error the pass ends: the first pass fixes frameCount_, the stream is reopened, and
// reading continues from the first frame. The loop gives up after two passes that yield no frame.
bool GifAnimation::decodeNext() {
  // Bounded: a pass that yields no frame ends the search.
  for (int passes = 0; passes < 2;) {
    auto* gif = static_cast<GifFileType*>(gif_);
    GifRecordType type;
    if (!gif || DGifGetRecordType(gif, &type) == GIF_ERROR) type = TERMINATE_RECORD_TYPE;
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) {
        type = TERMINATE_RECORD_TYPE;
      } else {
        if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
          // In the graphics control block, ext[0] is the block length, ext[1] holds the flags,
          // ext[2..3] the little-endian delay in hundredths of a second, and ext[4] the
          // transparent index. Bytes 0x2C 0x01 give 300, that is 3000 ms; a delay of 0 or 1 gives
          // 100 ms.
          int delay = ext[2] | (ext[3] << 8);
          // Browsers show very short delays as 100 ms; so do we (and no busy loop).
          delayMs_ = delay < 2 ? 100 : delay * 10;
          transparent_ = (ext[1] & 1) ? ext[4] : -1;
          // Bits 2 to 4 of the flags hold the disposal method: 2 clears the frame's area to
          // transparent, 3 restores the canvas as it was before the frame.
          disposal_ = (ext[1] >> 2) & 7;
        }
        // Drains the extension's remaining sub-blocks; a read error ends the pass.
        while (ext) {
          if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) {
            ext = nullptr;
            type = TERMINATE_RECORD_TYPE;
          }
        }
        // An extension paints nothing, so reading goes on to the next record.
        if (type != TERMINATE_RECORD_TYPE) continue;
      }
    }
    if (type == IMAGE_DESC_RECORD_TYPE) {
      if (DGifGetImageDesc(gif) == GIF_ERROR) {
        type = TERMINATE_RECORD_TYPE;
      } else {
        const GifImageDesc& d = gif->Image;
        // A local color table wins over the global one; a frame with neither is treated as broken.
        ColorMapObject* map = d.ColorMap ? d.ColorMap : gif->SColorMap;
        int w = d.Width, h = d.Height;
        bool ok = map && w > 0 && h > 0 && w <= kMaxSide && h <= kMaxSide;
        std::vector<GifPixelType> pixels(ok ? static_cast<size_t>(w) * h : 0);
        if (ok) {
          if (d.Interlace) {
            // Interlaced rows arrive in four passes: rows 0, 8, 16…, then 4, 12…, then 2, 6…, then
            // 1, 3, 5….
            static const int offsets[] = {0, 4, 2, 1}, steps[] = {8, 8, 4, 2};
            for (int pass = 0; pass < 4 && ok; ++pass)
              for (int y = offsets[pass]; y < h && ok; y += steps[pass])
                ok = DGifGetLine(gif, &pixels[static_cast<size_t>(y) * w], w) != GIF_ERROR;
          } else {
            for (int y = 0; y < h && ok; ++y)
              ok = DGifGetLine(gif, &pixels[static_cast<size_t>(y) * w], w) != GIF_ERROR;
          }
        }
        if (!ok) {
          type = TERMINATE_RECORD_TYPE;
        } else {
          // The previous frame's disposal, then this frame over the canvas.
          if (pendingDisposal_ == 2) {
            QPainter p(&canvas_);
            p.setCompositionMode(QPainter::CompositionMode_Source);
            p.fillRect(pendingRect_, Qt::transparent);
          } else if (pendingDisposal_ == 3 && !saved_.isNull()) {
            canvas_ = saved_;
          }
          QRect rect(d.Left, d.Top, w, h);
          pendingDisposal_ = disposal_;
          pendingRect_ = rect;
          // The snapshot is taken before painting, so a following "restore previous" returns to
          // the canvas as it was without this frame.
          if (disposal_ == 3) saved_ = canvas_.copy();
          // Frame pixels outside the logical screen are dropped. For example, on a 100x100 canvas
          // a 20x20 frame at (90,90) clips to columns and rows 90..99, which read source offsets
          // 0..9.
          QRect clip = rect.intersected(canvas_.rect());
          for (int y = clip.top(); y <= clip.bottom(); ++y) {
            auto* out = reinterpret_cast<QRgb*>(canvas_.scanLine(y));
            const GifPixelType* in = &pixels[static_cast<size_t>(y - d.Top) * w];
            for (int x = clip.left(); x <= clip.right(); ++x) {
              int index = in[x - d.Left];
              // Transparent and out-of-table indices leave the canvas pixel unchanged.
              if (index == transparent_ || index >= map->ColorCount) continue;
              const GifColorType& c = map->Colors[index];
              out[x] = qRgb(c.Red, c.Green, c.Blue);
            }
          }
          // Graphics-control values apply to one frame only, so a frame without its own extension
          // falls back to no transparency and no disposal.
          transparent_ = -1;
          disposal_ = 0;
          ++framesThisPass_;
          return true;
        }
      }
    }
    if (type == TERMINATE_RECORD_TYPE) {
      if (framesThisPass_ == 0) ++passes;
      // Only the first completed pass sets frameCount_; later passes leave it as it is.
      if (frameCount_ == 0) frameCount_ = framesThisPass_;
      if (frameCount_ == 0 || !reopen()) return false;
      // The canvas is cleared on wrap-around so the loop starts from the same state the first
      // frame did.
      canvas_.fill(Qt::transparent);
      pendingDisposal_ = 0;
      continue;
    }
    // Any other record type: skip it.
  }
  return false;
}

}  // namespace gui::img
