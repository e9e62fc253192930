// templates.cpp - r7q.Template (made by validation or conversion), convert,
// convert_many and match. The GIL is released while the library converts
// and matches.
#include <atomic>
#include <cstdio>
#include <thread>

#include "common.h"

namespace r7q_py {

namespace {

// Bytes of a bytes-like object (bytes, bytearray, memoryview, a uint8 array).
std::string bytes_of(py::handle data, const char* what) {
  // The bytes case skips the buffer protocol. Both paths return an owning copy, so nothing later
  // depends on the Python object staying alive or unchanged.
  if (PyBytes_Check(data.ptr())) return data.cast<std::string>();
  // Tested before request(), so that a wrong type is reported with the argument's name and not as
  // a bare buffer error.
  if (!PyObject_CheckBuffer(data.ptr()))
    throw py::type_error(std::string(what) + " must be bytes-like, not " + Py_TYPE(data.ptr())->tp_name);
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
  // One-byte items in at most one dimension with stride 1 mean that ptr and size describe a single
  // run of memory. A memoryview sliced with [::2] has stride 2 and is refused, because copying
  // size bytes from ptr would take in the skipped ones.
  if (info.itemsize != 1 || info.ndim > 1 || (info.ndim == 1 && info.strides[0] != 1))
    throw py::type_error(std::string(what) + " must be a contiguous buffer of bytes");
  return std::string(static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size));
}

// Turns the Python argument into the int that CheckOptions::kind takes: 0 for a gallery, 1 for a
// probe and -1 for None, when the caller demands no particular kind. Anything else raises.
int kind_arg(py::handle kind) {
  if (kind.is_none()) return -1;
  if (PyUnicode_Check(kind.ptr())) {
    const std::string k = kind.cast<std::string>();
    if (k == "gallery") return 0;
    if (k == "probe") return 1;
    raise_argument("kind \"" + k + "\" is not \"probe\" or \"gallery\"");
  }
  // In Python bool is a subclass of int, so True would otherwise pass as 1, a probe. Other int
  // subclasses, such as IntEnum members, are accepted by value.
  if (PyLong_Check(kind.ptr()) && !PyBool_Check(kind.ptr())) {
    const long long k = kind.cast<long long>();
    if (k == 0 || k == 1) return static_cast<int>(k);
    raise_argument("kind " + std::to_string(k) + " is not 0 (gallery) or 1 (probe)");
  }
  throw py::type_error(std::string("kind must be an r7q.Kind, \"probe\" or \"gallery\", not ") +
                       Py_TYPE(kind.ptr())->tp_name);
}

// The one way from raw bytes to a Template in this module: from_bytes, validate and unpickling all
// end here. The data is copied first, then checked against the wanted flavor and kind, and take
// gives the Template or raises.
r7q::Template from_bytes(py::handle data, py::handle flavor, py::handle kind, bool verify_checksum) {
  const std::string bytes = bytes_of(data, "data");
  r7q::CheckOptions options;
  // -1 stands for "no flavor demanded", the same convention that kind_arg uses for None.
  options.flavor = flavor.is_none() ? -1 : static_cast<int>(flavor_arg(flavor));
  options.kind = kind_arg(kind);
  options.verify_checksum = verify_checksum;
  return take(r7q::Template::validate(bytes.data(), bytes.size(), options), true);
}

// Reads an optional int argument. None becomes none_value, which each caller picks to suit its
// option: for example -1 for rotation_uncertainty, which convert_t9w reads as unknown, but 0 for
// max_minutiae, which it reads as the flavor's limit.
int int_option(py::handle value, const char* name, int none_value) {
  if (value.is_none()) return none_value;
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be an int or None, not " + Py_TYPE(value.ptr())->tp_name);
  const long long v = value.cast<long long>();
  // A coarse bound that makes the narrowing to int below lossless. It isn't the option's real
  // range: rotation_offset 200 passes here and is left to the library, where convert_t9w accepts
  // -180..180.
  if (v < -1000000 || v > 1000000) raise_argument(std::string(name) + " " + std::to_string(v) + " is out of range");
  return static_cast<int>(v);
}

// Builds the library's options from Python arguments. It reads Python objects and can raise, so
// convert and convert_many call it while they still hold the GIL.
r7q::ConvertOptions convert_options(py::handle max_minutiae, py::handle rotation_offset,
                                    py::handle rotation_uncertainty, py::handle image, bool allow_empty) {
  r7q::ConvertOptions o;
  o.allow_empty = allow_empty;
  o.max_minutiae = int_option(max_minutiae, "max_minutiae", 0);
  o.rotation_offset = int_option(rotation_offset, "rotation_offset", 0);
  o.rotation_uncertainty = int_option(rotation_uncertainty, "rotation_uncertainty", -1);
  // With None the image fields keep the defaults of ConvertOptions.
  if (!image.is_none()) {
    py::tuple wh;
    try {
      // The tuple constructor takes any iterable, so a list [500, 600] works as well as a tuple.
      // An object that can't be iterated raises a Python error, which is replaced by one that
      // names the expected form.
      wh = py::tuple(py::reinterpret_borrow<py::object>(image));
    } catch (const py::error_already_set&) {
      raise_argument("image must be a (width, height) pair");
    }
    if (wh.size() != 2) raise_argument("image must be a (width, height) pair");
    o.image_width = int_option(wh[0], "image width", 0);
    o.image_height = int_option(wh[1], "image height", 0);
    // convert_t9w reads a zero side as "derive it from the minutiae", so a pair given explicitly
    // must be positive on both sides. None inside the pair becomes 0 and is refused too: (500,
    // None) is reported as 500x0.
    if (o.image_width <= 0 || o.image_height <= 0)
      raise_argument("image size " + std::to_string(o.image_width) + "x" + std::to_string(o.image_height) +
                     " is not positive");
  }
  return o;
}

// The counterpart of convert_options for match. Range checks beyond those of int_option are left
// to the library.
r7q::MatchOptions match_options(py::handle max_rotation, py::handle max_gallery_minutiae, py::handle region,
                                bool alignment) {
  r7q::MatchOptions o;
  o.max_rotation = int_option(max_rotation, "max_rotation", -1);
  o.max_gallery_minutiae = int_option(max_gallery_minutiae, "max_gallery_minutiae", 0);
  o.want_alignment = alignment;
  if (!region.is_none()) {
    py::tuple r;
    try {
      r = py::tuple(py::reinterpret_borrow<py::object>(region));
    } catch (const py::error_already_set&) {
      raise_argument("region must be a (left, top, right, bottom) tuple of percents");
    }
    if (r.size() != 4) raise_argument("region must be a (left, top, right, bottom) tuple of percents");
    o.region_enabled = true;
    // None for a side means that edge of the full area, so (None, 10, None, 90) gives left 0, top
    // 10, right 100 and bottom 90.
    o.region_left = int_option(r[0], "region left", 0);
    o.region_top = int_option(r[1], "region top", 0);
    o.region_right = int_option(r[2], "region right", 100);
    o.region_bottom = int_option(r[3], "region bottom", 100);
  }
  return o;
}

// Returns a reference into the Python object, not a copy, so the caller must keep that object
// alive while it uses the result. None fails the cast to a reference as well and is reported as
// NoneType.
const r7q::Template& template_arg(py::handle t, const char* what) {
  try {
    return t.cast<const r7q::Template&>();
  } catch (const py::cast_error&) {
    throw py::type_error(std::string(what) + " must be an r7q.Template, not " + Py_TYPE(t.ptr())->tp_name);
  }
}

// Copies the pairs into a new array that Python owns. No mates give an array of shape (0, 4), so
// callers can index the columns without a special case. The column order is shared with
// mates_from, and changing one without the other would scramble pickled alignments.
py::array_t<int32_t> mates_array(const std::vector<r7q::Mate>& mates) {
  py::array_t<int32_t> a({static_cast<py::ssize_t>(mates.size()), static_cast<py::ssize_t>(4)});
  // Unchecked access tests no index, so the loop relies on the shape given just above.
  auto w = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < mates.size(); ++i) {
    w(i, 0) = mates[i].probe;
    w(i, 1) = mates[i].gallery;
    w(i, 2) = mates[i].probe_source;
    w(i, 3) = mates[i].gallery_source;
  }
  return a;
}

// The inverse of mates_array, used in unpickling. The array flags make pybind11 convert other
// layouts and number types to contiguous int32 first.
std::vector<r7q::Mate> mates_from(const py::array_t<int32_t, py::array::c_style | py::array::forcecast>& a) {
  // The dimension is tested first because shape(1) exists only for arrays of two or more
  // dimensions.
  if (a.ndim() != 2 || a.shape(1) != 4) raise_argument("mates must be an (n, 4) array");
  std::vector<r7q::Mate> mates(static_cast<std::size_t>(a.shape(0)));
  auto r = a.unchecked<2>();
  // The braces fill Mate's fields in the order they are declared, which has to match the columns
  // that mates_array writes.
  for (std::size_t i = 0; i < mates.size(); ++i) mates[i] = {r(i, 0), r(i, 1), r(i, 2), r(i, 3)};
  return mates;
}

}  // namespace

// Collects templates for code that works on plain pointers. items holds the pointers and owners,
// at the same indices, the references that keep the Python objects alive, so the pointers may be
// used only as long as the list exists.
TemplateList template_list(py::handle sequence, const char* what) {
  TemplateList list;
  // A single Template, a str or bytes is refused up front, with a message that asks for a sequence
  // instead of one about its elements.
  if (py::isinstance<r7q::Template>(sequence) || PyUnicode_Check(sequence.ptr()) || PyBytes_Check(sequence.ptr()))
    throw py::type_error(std::string(what) + " must be a sequence of r7q.Template");
  py::sequence seq;
  try {
    // An iterable such as a generator is gathered into a new list, which gives it a length and
    // indices. A caller's own list is used as it is.
    seq = py::reinterpret_borrow<py::sequence>(py::list(py::reinterpret_borrow<py::object>(sequence)));
  } catch (const py::error_already_set&) {
    throw py::type_error(std::string(what) + " must be a sequence of r7q.Template, not " +
                         Py_TYPE(sequence.ptr())->tp_name);
  }
  list.owners.reserve(seq.size());
  list.items.reserve(seq.size());
  for (std::size_t i = 0; i < seq.size(); ++i) {
    py::object item = seq[i];
    if (!py::isinstance<r7q::Template>(item))
      throw py::type_error(std::string(what) + "[" + std::to_string(i) + "] is a " + Py_TYPE(item.ptr())->tp_name +
                           ", not an r7q.Template");
    // The address is taken before item is moved into owners, since the move leaves item empty. The
    // template stays where it is, as only the reference to it moves.
    list.items.push_back(&item.cast<const r7q::Template&>());
    list.owners.push_back(std::move(item));
  }
  return list;
}

// Registers the classes and functions on the module. Each class comes ahead of the functions that
// return it, so that the signatures pybind11 generates show the Python name. Template gets no
// constructor, which leaves conversion, from_bytes and unpickling as the ways to make one.
void bind_templates(py::module_& m) {
  py::class_<r7q::Template>(m, "Template",
                            "An R7Q template known to be whole: made only by r7q.convert or by "
                            "Template.from_bytes (validation). bytes(t) gives its bytes.")
      .def_static("from_bytes", &from_bytes, py::arg("data"), py::arg("flavor") = py::none(),
                  py::arg("kind") = py::none(), py::arg("verify_checksum") = true,
                  "Checks untrusted bytes and makes a Template of them. flavor and kind (Kind, "
                  "\"probe\" or \"gallery\"), when given, are required of the bytes. Raises "
                  "TemplateError (ChecksumError) naming what is wrong, FlavorError for another flavor or kind.")
      .def_static("validate", &from_bytes, py::arg("data"), py::arg("flavor") = py::none(),
                  py::arg("kind") = py::none(), py::arg("verify_checksum") = true,
                  "The same as Template.from_bytes.")
      .def_property_readonly("flavor", [](const r7q::Template& t) { return flavor_obj(t.flavor()); },
                             "The template's flavor (r7q.Flavor).")
      .def_property_readonly("kind", [](const r7q::Template& t) { return kind_obj(t.kind()); },
                             "Kind.PROBE or Kind.GALLERY.")
      .def_property_readonly("is_probe", [](const r7q::Template& t) { return t.kind() == r7q::Kind::probe; },
                             "True for a probe template.")
      .def_property_readonly("minutia_count", &r7q::Template::minutia_count, "Minutiae of each sample.")
      .def_property_readonly("samples", &r7q::Template::samples, "Samples (1 for a gallery; 1, 7, 11 or 40 for a probe).")
      .def_property_readonly("minutiae", &template_minutiae,
                             "The minutiae of the first sample as an array of MINUTIA_DTYPE, in stored order: "
                             "positions in pixels at 500 ppi, directions as the template holds them. A template "
                             "keeps no minutia type (every type is OTHER), and of the quality only the converter's "
                             "flag, which reads back as 49 (flagged) or 16.")
      .def_property_readonly("source_indices",
                             [](const r7q::Template& t) {
                               const auto& s = t.source_indices();
                               // Python gets a copy of its own, so writing to the array doesn't
                               // change the template. Every access builds a new one.
                               py::array_t<int32_t> a(static_cast<py::ssize_t>(s.size()));
                               std::copy(s.begin(), s.end(), a.mutable_data());
                               return a;
                             },
                             "For a template made by conversion: for each minutia of sample 0 in stored order, "
                             "the index of the record's minutia it came from (empty after from_bytes or unpickling).")
      .def("__bytes__", [](const r7q::Template& t) {
             return py::bytes(reinterpret_cast<const char*>(t.data()), t.size());
           }, "The template's bytes.")
      .def("__len__", &r7q::Template::size, "The template's size in bytes.")
      .def("__eq__", [](const r7q::Template& a, py::object b) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing a template with, say, an int gives False and doesn't raise.
             if (!py::isinstance<r7q::Template>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             return py::bool_(a.bytes() == b.cast<const r7q::Template&>().bytes());
           }, "True when both templates have the same bytes.")
      .def("__hash__", [](const r7q::Template& t) {
             // Hashes the same bytes that __eq__ compares, so equal templates land on the same
             // dict key. The source indices count in neither: a converted template equals its
             // unpickled copy, although the copy has lost them.
             return py::hash(py::bytes(reinterpret_cast<const char*>(t.data()), t.size()));
           }, "The hash of the template's bytes.")
      .def("__repr__", [](const r7q::Template& t) {
             return std::string("<r7q.Template ") + r7q::flavor_name(t.flavor()) +
                    (t.kind() == r7q::Kind::probe ? " probe, " : " gallery, ") + std::to_string(t.minutia_count()) +
                    " minutiae, " + std::to_string(t.size()) + " bytes>";
           })
      // Pickled as its bytes; unpickling validates them again.
      .def(py::pickle(
          [](const r7q::Template& t) {
            // The state is a tuple with the bytes alone. Flavor, kind and counts are found again
            // by validation, while the source indices are dropped.
            return py::make_tuple(py::bytes(reinterpret_cast<const char*>(t.data()), t.size()));
          },
          [](py::tuple state) {
            if (state.size() != 1) raise_argument("bad Template state");
            // No flavor or kind is demanded, since the bytes carry both, but the checksum is
            // verified, so a damaged pickle raises instead of giving a template.
            return from_bytes(state[0], py::none(), py::none(), true);
          }));

  py::class_<r7q::Alignment>(m, "Alignment",
                             "The alignment of the best match that latent_360 and interleaved_360 report.")
      .def_readonly("offset_x", &r7q::Alignment::offset_x, "Offset of the gallery against the probe, x.")
      .def_readonly("offset_y", &r7q::Alignment::offset_y, "Offset of the gallery against the probe, y.")
      .def_readonly("rotation", &r7q::Alignment::rotation_degrees, "Rotation in degrees.")
      .def_readonly("sample_index", &r7q::Alignment::sample_index, "The probe sample that matched best.")
      .def_readonly("peak_score", &r7q::Alignment::peak_score, "The alignment's peak score.")
      .def_property_readonly("mates", [](const r7q::Alignment& a) { return mates_array(a.mates); },
                             "The mated pairs as an (n, 4) int32 array: probe and gallery minutia indices in the "
                             "templates' stored order, then the indices in the input records (-1: unknown).")
      .def("__repr__", [](const r7q::Alignment& a) {
             return "<r7q.Alignment offset (" + std::to_string(a.offset_x) + ", " + std::to_string(a.offset_y) +
                    "), rotation " + std::to_string(a.rotation_degrees) + ", " + std::to_string(a.mates.size()) +
                    " mates>";
           })
      .def(py::pickle(
          [](const r7q::Alignment& a) {
            // The order of these six values is the pickle format. The function below reads them
            // back by position, so a new field needs a change in both places and in the size test.
            return py::make_tuple(a.offset_x, a.offset_y, a.rotation_degrees, a.sample_index, a.peak_score,
                                  mates_array(a.mates));
          },
          [](py::tuple s) {
            if (s.size() != 6) raise_argument("bad Alignment state");
            r7q::Alignment a;
            a.offset_x = s[0].cast<int>();
            a.offset_y = s[1].cast<int>();
            a.rotation_degrees = s[2].cast<int>();
            a.sample_index = s[3].cast<int>();
            a.peak_score = s[4].cast<int>();
            // The cast accepts any array-like that converts to int32, and mates_from then insists
            // on four columns.
            a.mates = mates_from(s[5].cast<py::array_t<int32_t, py::array::c_style | py::array::forcecast>>());
            return a;
          }));

  py::class_<r7q::MatchResult>(m, "MatchResult", "The result of r7q.match: score, fmr and alignment.")
      .def_readonly("score", &r7q::MatchResult::score, "The matcher's similarity score.")
      .def_readonly("fmr", &r7q::MatchResult::fmr, "Estimated false match rate of the score (1.0 when unknown).")
      .def_readonly("alignment", &r7q::MatchResult::alignment,
                    "The Alignment where the flavor reports one and a rotation scored, else None.")
      .def("__float__", [](const r7q::MatchResult& r) { return static_cast<double>(r.score); }, "The score.")
      .def("__repr__", [](const r7q::MatchResult& r) {
             char text[96];
             // Nine significant digits are enough to tell any two float scores apart, so 0.1f
             // prints as 0.100000001. The longest text is about 65 characters, and snprintf would
             // cut it at the buffer's end anyway.
             std::snprintf(text, sizeof text, "<r7q.MatchResult score %.9g, fmr %.3g%s>", static_cast<double>(r.score),
                           r.fmr, r.alignment ? ", aligned" : "");
             return std::string(text);
           })
      .def(py::pickle(
          [](const r7q::MatchResult& r) { return py::make_tuple(r.score, r.fmr, r.alignment); },
          [](py::tuple s) {
            if (s.size() != 3) raise_argument("bad MatchResult state");
            r7q::MatchResult r;
            r.score = s[0].cast<float>();
            r.fmr = s[1].cast<double>();
            r.alignment = s[2].cast<std::optional<r7q::Alignment>>();
            return r;
          }));

  m.def(
      "convert",
      [](py::handle record, py::handle flavor, bool probe, py::handle max_minutiae, py::handle rotation_offset,
         py::handle rotation_uncertainty, py::handle image, bool allow_empty) {
        const r7q::Flavor f = flavor_arg(flavor);
        const r7q::ConvertOptions o = convert_options(max_minutiae, rotation_offset, rotation_uncertainty, image, allow_empty);
        // The record is turned into a native one while the GIL is held. From here on the
        // conversion needs no Python object, which is what permits releasing the GIL below.
        const r7q::Record native = record_from_py(record);
        // The optional lets the result be declared outside the block and built inside it, so that
        // it outlives the release of the GIL.
        std::optional<r7q::Result<r7q::Template>> r;
        {
          py::gil_scoped_release release;
          r.emplace(r7q::convert(native, f, probe ? r7q::Kind::probe : r7q::Kind::gallery, o));
        }
        // Outside the block the GIL is held again, which take needs in order to raise a Python
        // exception.
        return take(std::move(*r));
      },
      py::arg("record"), py::arg("flavor"), py::arg("probe") = false, py::kw_only(),
      py::arg("max_minutiae") = py::none(), py::arg("rotation_offset") = py::none(),
      py::arg("rotation_uncertainty") = py::none(), py::arg("image") = py::none(), py::arg("allow_empty") = false,
      "Converts a record into a template (see r7q.convert).");

  m.def(
      "convert_many",
      [](py::handle records, py::handle flavor, bool probe, py::handle threads, py::handle max_minutiae,
         py::handle rotation_offset, py::handle rotation_uncertainty, py::handle image, bool allow_empty) {
        const r7q::Flavor f = flavor_arg(flavor);
        const r7q::ConvertOptions o = convert_options(max_minutiae, rotation_offset, rotation_uncertainty, image, allow_empty);
        int n_threads = threads_arg(threads);
        // Both types can be iterated, so without this test the failure would be about a single
        // character or int and not about the argument.
        if (PyUnicode_Check(records.ptr()) || PyBytes_Check(records.ptr()))
          throw py::type_error("records must be a sequence of r7q.Record");
        const py::list items(py::reinterpret_borrow<py::object>(records));
        std::vector<r7q::Record> natives;
        natives.reserve(items.size());
        // All records are converted to native form before any thread starts, so a bad record stops
        // the call before any conversion work is done.
        for (std::size_t i = 0; i < items.size(); ++i) {
          try {
            natives.push_back(record_from_py(items[i]));
          } catch (py::error_already_set& e) {
            // Name the record in the message, keeping the exception's class.
            py::object value = e.value();
            const std::string message = "records[" + std::to_string(i) + "]: " + py::str(value).cast<std::string>();
            py::object type = e.type();
            // An exception that carries a status is rebuilt with two arguments, message and
            // status, so that handlers can still read the status. Other classes are raised again
            // with the message alone.
            if (py::hasattr(value, "status")) {
              py::object status = value.attr("status");
              PyErr_SetObject(type.ptr(), type(message, status).ptr());
            } else {
              PyErr_SetString(type.ptr(), message.c_str());
            }
            // The constructor picks up the Python error set just above and carries it through C++
            // as an exception.
            throw py::error_already_set();
          }
        }
        const r7q::Kind kind = probe ? r7q::Kind::probe : r7q::Kind::gallery;
        // One slot per record, allocated before the threads start. Each worker writes only to the
        // slots whose index it drew and the vector never grows meanwhile, so the slots need no
        // lock and the output keeps the input order.
        std::vector<std::optional<r7q::Result<r7q::Template>>> results(natives.size());
        {
          py::gil_scoped_release release;
          // More threads than records would have nothing to do: 8 threads for 3 records become 3.
          // An empty list gives 1, and that single worker stops at once.
          n_threads = std::max(1, std::min<int>(n_threads, static_cast<int>(natives.size())));
          std::atomic<std::size_t> next{0};
          auto work = [&]() {
            // fetch_add returns the old value, so each index goes to exactly one worker, and a
            // slow record doesn't hold up the others. A worker ends when it draws an index past
            // the last record.
            for (std::size_t i; (i = next.fetch_add(1)) < natives.size();)
              results[i].emplace(r7q::convert(natives[i], f, kind, o));
          };
          std::vector<std::thread> pool;
          // Counting starts at 1 because the calling thread works too: for 4 threads, 3 are
          // started here.
          for (int t = 1; t < n_threads; ++t) pool.emplace_back(work);
          work();
          // The workers use natives, results and next by reference, so all must have finished
          // before the block ends and the results are read.
          for (auto& t : pool) t.join();
        }
        py::list out;
        for (std::size_t i = 0; i < results.size(); ++i) {
          auto& r = *results[i];
          // Failures are looked at in input order, so the lowest failing index is reported
          // whichever thread finished first. One failure raises for the whole call, and the
          // templates already made are dropped.
          if (!r.ok()) raise_status(r.status(), "records[" + std::to_string(i) + "]: " + r.reason());
          out.append(py::cast(std::move(r).value()));
        }
        return out;
      },
      py::arg("records"), py::arg("flavor"), py::arg("probe") = false, py::kw_only(), py::arg("threads") = py::none(),
      py::arg("max_minutiae") = py::none(), py::arg("rotation_offset") = py::none(),
      py::arg("rotation_uncertainty") = py::none(), py::arg("image") = py::none(), py::arg("allow_empty") = false,
      "Converts many records on several threads (see r7q.convert_many).");

  m.def(
      "match",
      [](py::handle probe, py::handle gallery, py::handle max_rotation, py::handle max_gallery_minutiae,
         py::handle region, bool alignment) {
        // Both are references into the caller's Python objects, which the arguments of this call
        // keep alive while the GIL is released.
        const r7q::Template& p = template_arg(probe, "probe");
        const r7q::Template& g = template_arg(gallery, "gallery");
        const r7q::MatchOptions o = match_options(max_rotation, max_gallery_minutiae, region, alignment);
        r7q::MatchResult r;
        {
          py::gil_scoped_release release;
          r = r7q::match(p, g, o);
        }
        // Checked after the GIL is taken back, since raising needs it. A result handed to Python
        // is therefore a successful one.
        if (!r.ok()) raise_status(r.status, r.reason);
        return r;
      },
      py::arg("probe"), py::arg("gallery"), py::kw_only(), py::arg("max_rotation") = py::none(),
      py::arg("max_gallery_minutiae") = py::none(), py::arg("region") = py::none(), py::arg("alignment") = true,
      "Matches a probe template with a gallery template (see r7q.match).");
}

}  // namespace r7q_py
