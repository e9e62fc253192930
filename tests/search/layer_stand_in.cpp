// layer_stand_in.cpp - Template::validate for these tests until the
// integrator layer's own implementation is in this tree (then this file is
// deleted). It checks through the search's template check.
#include "r7q/template.h"
#include "search/template_check.h"

namespace r7q {

Result<Template> Template::validate(const void* data, std::size_t size, const CheckOptions& options) noexcept {
  const unsigned char* t = static_cast<const unsigned char*>(data);
  if (size < 16) return Error{kMalformed, "too short"};
  const Flavor flavor = static_cast<Flavor>(t[0] >> 4);
  if (options.flavor >= 0 && static_cast<int>(flavor) != options.flavor) return Error{kWrongFlavor, "flavor"};
  const Kind kind = options.kind >= 0 ? static_cast<Kind>(options.kind) : (t[0] & 0x08) ? Kind::probe : Kind::gallery;
  Error e = detail::CheckSearchTemplate(data, size, flavor, kind, options.verify_checksum);
  if (e) return e;
  Template out;
  out.info_.flavor = flavor;
  out.info_.kind = kind;
  out.info_.minutiae = t[2] | t[3] << 8;
  out.info_.samples = 1;
  out.bytes_.assign(t, t + size);
  return out;
}

Result<Template> Template::validate(const std::vector<unsigned char>& bytes, const CheckOptions& options) noexcept {
  return validate(bytes.data(), bytes.size(), options);
}

}  // namespace r7q
