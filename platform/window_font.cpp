#include "platform/window_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace tessara {

namespace {

struct FaceRequest {
  const char* family;
  // Families fontconfig may answer with that count as this face; empty: any.
  std::vector<std::string> accepted;
};

// In order of closeness to the window's face.
const std::vector<FaceRequest>& FaceRequests() {
  static const std::vector<FaceRequest> kRequests = {
      {"MS Sans Serif", {"MS Sans Serif", "Microsoft Sans Serif"}},
      {"Microsoft Sans Serif", {"Microsoft Sans Serif"}},
      {"Arial", {"Arial", "Liberation Sans", "Arimo"}},
      {"Liberation Sans", {"Liberation Sans"}},
      {"sans-serif", {}},
  };
  return kRequests;
}

bool SameFamily(std::string a, std::string b) {
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
  };
  return lower(std::move(a)) == lower(std::move(b));
}

struct PatternDeleter {
  void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
using Pattern = std::unique_ptr<FcPattern, PatternDeleter>;

std::optional<FaceChoice> Match(const FaceRequest& request) {
  Pattern wanted(FcPatternCreate());
  if (!wanted) return std::nullopt;
  FcPatternAddString(wanted.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(request.family));
  FcPatternAddInteger(wanted.get(), FC_WEIGHT, FC_WEIGHT_BOLD);
  FcPatternAddInteger(wanted.get(), FC_SLANT, FC_SLANT_ROMAN);
  FcPatternAddBool(wanted.get(), FC_SCALABLE, FcTrue);
  FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, wanted.get(), &result));
  if (!found) return std::nullopt;

  FcChar8* file = nullptr;
  if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  // Fontconfig always answers with something; only an answer in the
  // requested family (or one of its stand-ins) counts.
  FcChar8* name = nullptr;
  for (int i = 0; FcPatternGetString(found.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    const std::string family = reinterpret_cast<const char*>(name);
    const bool accepted = request.accepted.empty() ||
                          std::any_of(request.accepted.begin(), request.accepted.end(),
                                      [&](const std::string& a) { return SameFamily(family, a); });
    if (accepted) {
      int weight = 0;
      FcPatternGetInteger(found.get(), FC_WEIGHT, 0, &weight);
      return FaceChoice{reinterpret_cast<const char*>(file), family, weight >= FC_WEIGHT_BOLD};
    }
  }
  return std::nullopt;
}

// FreeType's reason for `error`, or its number where the library has no
// words for it.
std::string FreeTypeReason(FT_Error error) {
  if (const char* words = FT_Error_String(error)) return words;
  return "FreeType error " + std::to_string(error);
}

// 26.6 fixed point to whole pixels.
int Floor26(FT_Pos value) { return static_cast<int>((value & -64) / 64); }
int Ceil26(FT_Pos value) { return static_cast<int>(((value + 63) & -64) / 64); }

// The next code point of `text` from `at` on; a byte that does not start a
// valid UTF-8 sequence stands for U+FFFD on its own.
char32_t NextCodePoint(const std::string& text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  std::size_t length = 0;
  char32_t value = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07u;
  } else {
    ++at;
    return 0xFFFD;
  }
  if (at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    value = (value << 6) | (byte(at + i) & 0x3Fu);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not text.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
    ++at;
    return 0xFFFD;
  }
  at += length;
  return value;
}

}  // namespace

std::optional<FaceChoice> ChooseWindowFace() {
  if (!FcInit()) return std::nullopt;
  for (const FaceRequest& request : FaceRequests()) {
    if (auto choice = Match(request)) return choice;
  }
  return std::nullopt;
}

struct WindowFont::Library {
  FT_Library handle = nullptr;
  ~Library() { FT_Done_FreeType(handle); }
};

// One size of the face: its line box and the glyphs drawn so far.
struct WindowFont::Size {
  struct Glyph {
    FT_UInt index = 0;
    int left = 0;  // from the pen to the bitmap's left edge
    int top = 0;   // from the baseline up to the bitmap's top edge
    int width = 0;
    int rows = 0;
    FT_Pos advance = 0;  // 26.6
    std::vector<std::uint8_t> coverage;
  };

  FT_Face face = nullptr;
  int ascent = 0;
  int height = 0;
  bool embolden = false;
  std::map<char32_t, Glyph> glyphs;

  ~Size() { FT_Done_Face(face); }

  std::expected<const Glyph*, std::string> GlyphFor(char32_t codePoint) {
    if (const auto found = glyphs.find(codePoint); found != glyphs.end()) return &found->second;
    Glyph glyph;
    glyph.index = FT_Get_Char_Index(face, codePoint);
    if (FT_Error error = FT_Load_Glyph(face, glyph.index, FT_LOAD_DEFAULT)) {
      return std::unexpected(FreeTypeReason(error));
    }
    FT_GlyphSlot slot = face->glyph;
    if (embolden && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // A face without a bold style of its own is thickened by a 24th of
      // its em, and advances by as much more.
      const FT_Pos strength = FT_MulFix(face->units_per_EM, face->size->metrics.y_scale) / 24;
      FT_Outline_Embolden(&slot->outline, strength);
      slot->advance.x += strength;
    }
    if (FT_Error error = FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL)) {
      return std::unexpected(FreeTypeReason(error));
    }
    const FT_Bitmap& bitmap = slot->bitmap;
    glyph.left = slot->bitmap_left;
    glyph.top = slot->bitmap_top;
    glyph.width = static_cast<int>(bitmap.width);
    glyph.rows = static_cast<int>(bitmap.rows);
    glyph.advance = slot->advance.x;
    glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * bitmap.rows);
    for (unsigned y = 0; y < bitmap.rows; ++y) {
      const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
      for (unsigned x = 0; x < bitmap.width; ++x) {
        // A grey bitmap has 8 bits a pixel; anything else (a bitmap face
        // without grey levels) has 1.
        const bool grey = bitmap.pixel_mode == FT_PIXEL_MODE_GRAY;
        const std::uint8_t value =
            grey ? row[x]
                 : ((row[x / 8] >> (7 - x % 8)) & 1u ? std::uint8_t{255} : std::uint8_t{0});
        glyph.coverage[y * bitmap.width + x] = value;
      }
    }
    return &glyphs.emplace(codePoint, std::move(glyph)).first->second;
  }
};

WindowFont::WindowFont() = default;
WindowFont::~WindowFont() { Close(); }

void WindowFont::Close() {
  sizes_.clear();
  library_.reset();
}

std::unexpected<FontFailure> WindowFont::Failure(std::string reason) const {
  return std::unexpected(FontFailure{face_ ? face_->file : std::string(), std::move(reason)});
}

std::expected<WindowFont::Size*, FontFailure> WindowFont::Open(double points) {
  if (!library_) {
    auto library = std::make_unique<Library>();
    if (FT_Error error = FT_Init_FreeType(&library->handle)) {
      library->handle = nullptr;
      return Failure(FreeTypeReason(error));
    }
    library_ = std::move(library);
  }
  if (!face_) face_ = ChooseWindowFace();
  if (!face_) return Failure("no usable font is installed (fontconfig offers no sans-serif face)");
  const int whole = static_cast<int>(std::lround(points));
  if (const auto found = sizes_.find(whole); found != sizes_.end()) {
    return found->second.get();
  }
  auto size = std::make_unique<Size>();
  if (FT_Error error = FT_New_Face(library_->handle, face_->file.c_str(), 0, &size->face)) {
    size->face = nullptr;
    return Failure(FreeTypeReason(error));
  }
  constexpr FT_UInt kDotsPerInch = 96;
  if (FT_Error error = FT_Set_Char_Size(size->face, 0, whole * 64, kDotsPerInch, kDotsPerInch)) {
    return Failure(FreeTypeReason(error));
  }
  // The line box: from the ascent, rounded up, down to the descent.
  const FT_Face face = size->face;
  const FT_Fixed scale = face->size->metrics.y_scale;
  if (FT_IS_SCALABLE(face)) {
    size->ascent = Ceil26(FT_MulFix(face->ascender, scale));
    size->height = Ceil26(FT_MulFix(face->ascender - face->descender, scale));
  } else {
    size->ascent = Ceil26(face->size->metrics.ascender);
    size->height = Ceil26(face->size->metrics.height);
  }
  size->embolden = !face_->bold;
  return sizes_.emplace(whole, std::move(size)).first->second.get();
}

std::expected<int, FontFailure> WindowFont::Width(const std::string& text, double points) {
  const auto box = LayOut(text, points, false);
  if (!box) return std::unexpected(box.error());
  return box->width;
}

std::expected<CoverageMask, FontFailure> WindowFont::Render(const std::string& text,
                                                            double points) {
  return LayOut(text, points, true);
}

std::expected<CoverageMask, FontFailure> WindowFont::LayOut(const std::string& text, double points,
                                                            bool withInk) {
  const auto opened = Open(points);
  if (!opened) return std::unexpected(opened.error());
  Size& size = **opened;

  // Each glyph's bitmap placed on the line: the pen moves by the glyph's
  // advance and the face's kerning; the box grows to hold every bitmap.
  std::vector<std::pair<const Size::Glyph*, std::pair<int, int>>> placed;
  FT_Pos pen = 0;
  FT_UInt previous = 0;
  int minX = 0, maxX = 0, minY = 0, maxY = size.height;
  for (std::size_t at = 0; at < text.size();) {
    const auto glyph = size.GlyphFor(NextCodePoint(text, at));
    if (!glyph) return Failure(glyph.error());
    if (previous != 0 && FT_HAS_KERNING(size.face)) {
      FT_Vector kerning{};
      if (FT_Get_Kerning(size.face, previous, (*glyph)->index, FT_KERNING_DEFAULT, &kerning) == 0)
        pen += kerning.x;
    }
    previous = (*glyph)->index;
    const int x = Floor26(pen) + (*glyph)->left;
    const int y = size.ascent - (*glyph)->top;
    if ((*glyph)->width > 0 && (*glyph)->rows > 0) {
      minX = std::min(minX, x);
      maxX = std::max(maxX, x + (*glyph)->width);
      minY = std::min(minY, y);
      maxY = std::max(maxY, y + (*glyph)->rows);
      placed.push_back({*glyph, {x, y}});
    }
    pen += (*glyph)->advance;
  }
  // The box reaches at least to where the pen ends: text without ink
  // (spaces) is as wide as its advance.
  maxX = std::max(maxX, Floor26(pen));

  CoverageMask mask{maxX - minX, maxY - minY, {}};
  if (!withInk) return mask;
  mask.coverage.assign(static_cast<std::size_t>(mask.width) * static_cast<std::size_t>(mask.height),
                       0);
  for (const auto& [glyph, at] : placed) {
    for (int gy = 0; gy < glyph->rows; ++gy) {
      for (int gx = 0; gx < glyph->width; ++gx) {
        const std::uint8_t value =
            glyph->coverage[static_cast<std::size_t>(gy * glyph->width + gx)];
        std::uint8_t& target = mask.coverage[static_cast<std::size_t>(
            (at.second - minY + gy) * mask.width + at.first - minX + gx)];
        // Where glyphs overlap the more covered wins.
        target = std::max(target, value);
      }
    }
  }
  return mask;
}

}  // namespace tessara
