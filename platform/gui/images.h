#pragma once
// Picture decoding for the picture box, the window icon and the header image list: JPEG through
// libjpeg, PNG through libpng, GIF (animated) through giflib, told apart by their first bytes.

#include <QImage>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/text/text.h"

namespace gui::img {

enum class Format { Unknown, Jpeg, Png, Gif };
Format sniff(const std::uint8_t* data, std::size_t size);

// ARGB32 images; a null image when the bytes do not decode.
QImage decodeJpeg(const std::uint8_t* data, std::size_t size);
QImage decodePng(const std::uint8_t* data, std::size_t size);
// The first frame of a GIF, or a still image of any of the three formats.
QImage decodeStill(const Bytes& bytes);

Bytes encodePng(const QImage& image);

// A GIF decoded frame by frame as it plays, so that long animations never sit in memory whole.
// Loops forever: after the last frame comes the first again.
class GifAnimation {
 public:
  ~GifAnimation();
  // Null when the bytes hold no decodable frame.
  static std::unique_ptr<GifAnimation> open(Bytes bytes);

  const QImage& frame() const { return canvas_; }
  // How long the current frame shows, in milliseconds.
  int delayMs() const { return delayMs_; }
  // False when the file has a single frame (nothing to animate).
  bool animated() const { return frameCount_ != 1; }
  // Goes on to the next frame (the first after the last).
  void advance();

 private:
  GifAnimation() = default;
  bool reopen();
  bool decodeNext();

  Bytes data_;
  std::size_t pos_ = 0;
  void* gif_ = nullptr;  // GifFileType
  QImage canvas_;
  QImage saved_;  // for "restore previous" disposal
  int delayMs_ = 100;
  int transparent_ = -1;
  int disposal_ = 0;
  int pendingDisposal_ = 0;
  QRect pendingRect_;
  int framesThisPass_ = 0;
  int frameCount_ = 0;  // known after one full pass, 0 before
  friend int readGif(void*, std::uint8_t*, int);
};

}  // namespace gui::img
