#pragma once
#include "platform/jpeg_png_decoding.h"

#include <cstdint>
#include <cstdio>
#include <optional>

namespace tesset::platform::detail {

// The header of the HEIF file open as `file` and, when `maxPixel` is 1 or more and the picture has
// at least `minimumPixels`, its thumbnail; one share of the budget taken before the file is opened
// covers both, and the file is opened once. Absent parts when the picture can't be read.
ImageSource::Reading readHeif(FILE* file, int maxPixel, int64_t minimumPixels);

}  // namespace tesset::platform::detail
