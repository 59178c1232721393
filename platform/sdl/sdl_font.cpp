/*
 * Finds an installed sans-serif face by asking fontconfig for one family after another, then opens
 * it with SDL2_ttf to measure or draw text. Width and Render both go through Open, which starts
 * SDL2_ttf if needed, chooses the face on first use and keeps one open font for each whole point
 * size. Close empties the sizes but leaves the chosen face, so a later call opens the same file
 * again. Failures come back as values that carry the face's file, empty while no face is chosen.
 */
#include "platform/sdl/sdl_font.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace tessara {

namespace {

// One question to fontconfig, with the answers that settle it.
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
    // Taking each byte as unsigned keeps std::tolower defined for bytes above 127, as in UTF-8
    // family names.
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
  // Both substitutions must come before FcFontMatch: they apply the configuration's aliases and
  // fill in what the pattern leaves open.
  FcConfigSubstitute(nullptr, wanted.get(), FcMatchPattern);
  FcDefaultSubstitute(wanted.get());
  FcResult result = FcResultNoMatch;
  Pattern found(FcFontMatch(nullptr, wanted.get(), &result));
  if (!found) return std::nullopt;

  // The string belongs to the found pattern, so it is copied into the FaceChoice before that
  // pattern goes.
  FcChar8* file = nullptr;
  if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  // Fontconfig always answers with something; only an answer in the
  // requested family (or one of its stand-ins) counts.
  FcChar8* name = nullptr;
  // A font may carry several family names, so each is tried until the index runs out. For the
  // request "Arial", an answer named "Liberation Sans" is accepted, while "DejaVu Sans" gives
  // nothing and the next request gets its turn.
  for (int i = 0; FcPatternGetString(found.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
    const std::string family = reinterpret_cast<const char*>(name);
    const bool accepted = request.accepted.empty() ||
                          std::any_of(request.accepted.begin(), request.accepted.end(),
                                      [&](const std::string& a) { return SameFamily(family, a); });
    if (accepted) {
      // Stays 0 if the pattern names no weight, which counts as not bold.
      int weight = 0;
      FcPatternGetInteger(found.get(), FC_WEIGHT, 0, &weight);
      return FaceChoice{reinterpret_cast<const char*>(file), family, weight >= FC_WEIGHT_BOLD};
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<FaceChoice> ChooseWindowFace() {
  if (!FcInit()) return std::nullopt;
  for (const FaceRequest& request : FaceRequests()) {
    if (auto choice = Match(request)) return choice;
  }
  return std::nullopt;
}

std::unexpected<FontFailure> WindowFont::Failure(std::string reason) const {
  return std::unexpected(FontFailure{face_ ? face_->file : std::string(), std::move(reason)});
}

// The font returned still belongs to sizes_ and is good only until Close. A failed search for a
// face is not remembered: the next call searches again.
std::expected<TTF_Font*, FontFailure> WindowFont::Open(double points) {
  if (!TTF_WasInit() && TTF_Init() != 0) return Failure(TTF_GetError());
  if (!face_) face_ = ChooseWindowFace();
  if (!face_) return Failure("no usable font is installed (fontconfig offers no sans-serif face)");
  // Sizes are whole points: 8.25 and 8 share one font, while 8.5 rounds to 9.
  const int size = static_cast<int>(std::lround(points));
  TtfFont& font = sizes_[size];
  if (!font) {
    constexpr unsigned kDotsPerInch = 96;
    font.reset(TTF_OpenFontDPI(face_->file.c_str(), size, kDotsPerInch, kDotsPerInch));
    if (!font) {
      // The lookup above put in an empty entry; it is taken out so that the map holds opened fonts
      // only.
      sizes_.erase(size);
      return Failure(TTF_GetError());
    }
    // A face with no bold cut is thickened by SDL2_ttf, once, as the style stays with the open
    // font.
    if (!face_->bold) TTF_SetFontStyle(font.get(), TTF_STYLE_BOLD);
  }
  return font.get();
}

std::expected<int, FontFailure> WindowFont::Width(const std::string& text, double points) {
  const auto font = Open(points);
  if (!font) return std::unexpected(font.error());
  int width = 0;
  if (TTF_SizeUTF8(*font, text.c_str(), &width, nullptr) != 0) return Failure(TTF_GetError());
  return width;
}

std::expected<CoverageMask, FontFailure> WindowFont::Render(const std::string& text,
                                                            double points) {
  const auto font = Open(points);
  if (!font) return std::unexpected(font.error());
  // Blended text has one colour throughout and keeps its smooth edges in alpha, so alpha alone is
  // the coverage.
  const SdlSurface rendered(
      TTF_RenderUTF8_Blended(*font, text.c_str(), SDL_Color{255, 255, 255, 255}));
  if (!rendered) return Failure(TTF_GetError());
  const SdlSurface argb(SDL_ConvertSurfaceFormat(rendered.get(), SDL_PIXELFORMAT_ARGB8888, 0));
  if (!argb) return Failure(SDL_GetError());
  CoverageMask mask{argb->w, argb->h, {}};
  mask.coverage.reserve(static_cast<std::size_t>(argb->w * argb->h));
  for (int y = 0; y < argb->h; ++y) {
    // The pitch counts bytes and may exceed the width's pixels, so each row is found from it.
    const auto* row =
        reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) + y * argb->pitch);
    // Alpha is the top byte: 0x80FFFFFF gives a coverage of 128.
    for (int x = 0; x < argb->w; ++x)
      mask.coverage.push_back(static_cast<std::uint8_t>(row[x] >> 24));
  }
  return mask;
}

}  // namespace tessara
