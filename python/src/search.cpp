// search.cpp - r7q.Gallery (templates of one flavor in one block, or a
// mapped pack file), its search, and score matrices. The library's own
// thread pool does the work with the GIL released; results go into NumPy
// arrays and small tuples without a Python object per comparison.
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "r7q/search.h"
#include "common.h"

namespace r7q_py {

namespace {

// A gallery and, for a mapped pack, the path it was opened from (so that a
// pickled gallery opens the same pack again in another process).
struct PyGallery {
  r7q::Gallery gallery;
  // Empty for a gallery made in memory. Saving does not set it, so a gallery that was saved is
  // still pickled by its templates rather than by the file.
  std::string path;
  // Remembered for pickling, so that a pack opened without template checks is reopened the same
  // way.
  bool check_templates = true;
};

// A pack writer's reason names the file it is about already (the pack, its
// temporary file or its folder); the path goes in front only when it does not.
std::string about(const std::string& path, const std::string& reason) {
  // A prefix test: for path "a.pack", the reason "a.pack.tmp: no space" is returned as it is,
  // while "no space" becomes "a.pack: no space". A reason shorter than the path compares unequal
  // and gets the prefix.
  if (reason.compare(0, path.size(), path) == 0) return reason;
  return path + ": " + reason;
}

// An identifier's bytes. A str goes in as UTF-8 with surrogate escapes
// undone, so that an identifier that is not UTF-8 (which id_obj hands out
// escaped, and a store may hold) goes back in as the same bytes.
std::string id_arg(py::handle id, std::size_t i) {
  if (PyUnicode_Check(id.ptr())) {
    PyObject* b = PyUnicode_AsEncodedString(id.ptr(), "utf-8", "surrogateescape");
    if (b == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::bytes>(b).cast<std::string>();
  }
  if (PyBytes_Check(id.ptr())) return id.cast<std::string>();
  // An int becomes its decimal text, so 7 and "7" are the same identifier. bool is excluded
  // because it would pass as an int and be stored as "True" or "False".
  if (PyLong_Check(id.ptr()) && !PyBool_Check(id.ptr())) return py::str(id).cast<std::string>();
  throw py::type_error("ids[" + std::to_string(i) + "] must be a str, bytes or int, not " + Py_TYPE(id.ptr())->tp_name);
}

// The reverse of id_arg for text: a byte 0xFF that is not valid UTF-8 becomes the lone surrogate
// U+DCFF, and id_arg turns that back into 0xFF.
py::str id_obj(std::string_view id) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeUTF8(id.data(), static_cast<Py_ssize_t>(id.size()), "surrogateescape"));
}

// Copies of the probes, contiguous as the batch calls take them. A copy
// costs one pass over each probe's bytes, nothing against the matching.
std::vector<r7q::Template> probe_copies(py::handle probes, bool* single) {
  *single = py::isinstance<r7q::Template>(probes);
  std::vector<r7q::Template> out;
  if (*single) {
    out.push_back(probes.cast<const r7q::Template&>());
    return out;
  }
  TemplateList list = template_list(probes, "probes");
  out.reserve(list.items.size());
  // Owning the copies also matters for threading: they stay valid and unchanged while the GIL is
  // released, whatever other Python threads do with the originals.
  for (const r7q::Template* t : list.items) out.push_back(*t);
  return out;
}

// Shared by the Gallery constructor, the score matrix and _write_pack. It settles the identifiers
// first, then the flavor, and then feeds a builder, so that a bad identifier or flavor raises
// before template data is copied.
PyGallery from_templates(py::handle templates, py::handle ids, py::handle flavor) {
  TemplateList list = template_list(templates, "templates");
  std::vector<std::string> names;
  if (ids.is_none()) {
    for (std::size_t i = 0; i < list.items.size(); ++i) names.push_back(std::to_string(i));
  } else {
    // A str or bytes is itself iterable: without this test ids="abc" for three templates would
    // quietly name them a, b and c.
    if (PyUnicode_Check(ids.ptr()) || PyBytes_Check(ids.ptr())) throw py::type_error("ids must be a sequence");
    // Building a list accepts any iterable, a generator included, and makes the number of
    // identifiers known.
    py::list l(py::reinterpret_borrow<py::object>(ids));
    for (std::size_t i = 0; i < l.size(); ++i) names.push_back(id_arg(l[i], i));
    // The loop that fills the builder indexes names by template position, so the two counts must
    // agree before it runs.
    if (names.size() != list.items.size())
      raise_argument(std::to_string(names.size()) + " ids for " + std::to_string(list.items.size()) + " templates");
  }
  r7q::Flavor f;
  // An explicit flavor wins, then the first template's. Templates of another flavor are not looked
  // for here; that is left to builder.add below.
  if (!flavor.is_none()) {
    f = flavor_arg(flavor);
  } else if (!list.items.empty()) {
    f = list.items[0]->flavor();
  } else {
    // raise_status throws, so f is set whenever control gets past this chain.
    raise_status(r7q::kEmpty, "an empty gallery needs its flavor (Gallery([], flavor=...))");
  }
  r7q::GalleryBuilder builder(f);
  std::size_t bytes = 0;
  // The sizes are summed first so that the builder can make room once instead of growing while
  // templates are added.
  for (const r7q::Template* t : list.items) bytes += t->size();
  builder.reserve(list.items.size(), bytes);
  for (std::size_t i = 0; i < list.items.size(); ++i) {
    r7q::Error e = builder.add(names[i], *list.items[i]);
    // The position in the message is that of the input list. The partly filled builder is dropped
    // when the exception leaves the function.
    if (e) raise_status(e.status, "templates[" + std::to_string(i) + "]: " + e.reason);
  }
  PyGallery g;
  g.gallery = take(builder.finish());
  return g;
}

PyGallery open_pack(const std::string& path, bool check_templates, bool verify_checksum) {
  r7q::PackOpenOptions o;
  o.check_templates = check_templates;
  o.verify_checksum = verify_checksum;
  // Filled while the GIL is released, since opening may read the whole file to check it, and
  // examined once the GIL is held again, because raising needs it.
  std::optional<r7q::Result<r7q::Gallery>> r;
  {
    py::gil_scoped_release release;
    r.emplace(r7q::Gallery::open_pack(path, o));
  }
  if (!r->ok()) {
    const std::string& reason = r->reason();
    // rfind with position 0 tests only the start of the reason, so the path is put in front just
    // when the library has not already done so.
    raise_status(r->status(), reason.rfind(path + ":", 0) == 0 ? reason : path + ": " + reason);
  }
  PyGallery g;
  g.gallery = std::move(*r).value();
  // Stored as given. A relative path is therefore resolved against the working directory of
  // whichever process unpickles the gallery.
  g.path = path;
  g.check_templates = check_templates;
  return g;
}

// An int option: None gives none_value; other types raise TypeError, values
// beyond [low, high] ArgumentError, both naming the option.
long long int_arg(py::handle value, const char* name, long long none_value, long long low, long long high) {
  // none_value is returned as it is, without the range check.
  if (value.is_none()) return none_value;
  // Accepts objects with __index__, such as NumPy integers, which threads_arg and flavor_arg do
  // not. A float has no __index__ and is refused, even 3.0.
  if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr()))
    throw py::type_error(std::string(name) + " must be an int or None, not " + Py_TYPE(value.ptr())->tp_name);
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(value.ptr()));
  if (!index) throw py::error_already_set();
  int overflow = 0;
  const long long v = PyLong_AsLongLongAndOverflow(index.ptr(), &overflow);
  // The overflow flag has to be tested as well as the range. For max_rotation=2**70 the conversion
  // returns -1, which lies within the limits and is also the value for None, so the bad argument
  // would pass as "not given".
  if (overflow != 0 || v < low || v > high)
    raise_argument(std::string(name) + " " + py::str(index).cast<std::string>() + " is out of range");
  return v;
}

r7q::MatchOptions match_options(py::handle max_rotation, py::handle max_gallery_minutiae) {
  r7q::MatchOptions o;
  // Search results and matrices carry scores but no alignment, so none is asked for.
  o.want_alignment = false;
  // The bounds make the narrowing to int lossless. None becomes -1 here and 0 for the minutiae
  // limit; other negative numbers within the bounds are passed on for the library to judge.
  o.max_rotation = static_cast<int>(int_arg(max_rotation, "max_rotation", -1, -1000000, 1000000));
  o.max_gallery_minutiae =
      static_cast<int>(int_arg(max_gallery_minutiae, "max_gallery_minutiae", 0, -1000000, 1000000));
  return o;
}

int lib_threads(py::handle threads) {
  // None is handed on as 0, which leaves the number to the library. An explicit 0 goes through
  // threads_arg instead and arrives as the count from default_threads.
  if (threads.is_none()) return 0;
  return threads_arg(threads);
}

// Runs in three stages: all arguments are turned into C++ values, the library searches with the
// GIL released, and the candidates are turned into Python objects with the GIL held again. A bad
// option therefore raises before matching starts.
py::object search(const PyGallery& g, py::handle probes, py::handle top_k, py::handle min_score, py::handle max_fmr,
                  py::handle threads, py::handle max_rotation, py::handle max_gallery_minutiae) {
  bool single = false;
  std::vector<r7q::Template> batch = probe_copies(probes, &single);
  r7q::SearchOptions o;
  // The limits span all of long long so that a negative value gets past int_arg and receives the
  // clearer message below.
  const long long k = int_arg(top_k, "top_k", 0, std::numeric_limits<long long>::min(),
                              std::numeric_limits<long long>::max());
  if (k < 0) raise_argument("top_k " + std::to_string(k) + " is negative (0 or None: every candidate)");
  o.top_k = static_cast<std::size_t>(k);
  if (!min_score.is_none()) {
    if (PyBool_Check(min_score.ptr()) || !(PyFloat_Check(min_score.ptr()) || PyIndex_Check(min_score.ptr())))
      throw py::type_error(std::string("min_score must be a number or None, not ") + Py_TYPE(min_score.ptr())->tp_name);
    o.min_score = static_cast<float>(PyFloat_AsDouble(min_score.ptr()));
    // PyFloat_AsDouble signals failure by returning -1.0, which is also a legal score limit, so
    // only the pending error tells the two apart. An int too large for a double is caught here.
    if (PyErr_Occurred()) throw py::error_already_set();
    // Every ordered comparison with NaN is false, so it could not serve as a limit.
    if (std::isnan(o.min_score)) raise_argument("min_score is NaN");
  }
  if (!max_fmr.is_none()) {
    if (PyBool_Check(max_fmr.ptr()) || !(PyFloat_Check(max_fmr.ptr()) || PyLong_Check(max_fmr.ptr())))
      throw py::type_error(std::string("max_fmr must be a number or None, not ") + Py_TYPE(max_fmr.ptr())->tp_name);
    // The library refuses values outside (0, 1] itself.
    o.max_fmr = max_fmr.cast<double>();
  }
  o.threads = lib_threads(threads);
  o.match = match_options(max_rotation, max_gallery_minutiae);
  std::optional<r7q::Result<std::vector<std::vector<r7q::Candidate>>>> r;
  {
    py::gil_scoped_release release;
    r.emplace(r7q::search_batch(g.gallery, batch, o));
  }
  auto lists = take(std::move(*r));
  // The class is looked up once, before the loops, rather than for each candidate.
  py::object candidate = py::module_::import("r7q._search").attr("Candidate");
  py::list out;
  for (const auto& list : lists) {
    py::list row;
    for (const auto& c : list) row.append(candidate(id_obj(c.id), c.score, c.index));
    out.append(row);
  }
  // One bare template gives its own candidate list. A sequence of one template still gives a list
  // holding one list.
  if (single) return out[0];
  return std::move(out);
}

py::array_t<float> matrix(py::handle probes, py::handle galleries, py::handle threads, py::handle max_rotation,
                          py::handle max_gallery_minutiae) {
  bool single = false;
  std::vector<r7q::Template> batch = probe_copies(probes, &single);
  // Holds a gallery built just for this call. The pointer below may refer into it, so it has to
  // live until the scores are written; for a Gallery argument it stays empty.
  std::optional<PyGallery> owned;
  const r7q::Gallery* gallery = nullptr;
  if (py::isinstance<PyGallery>(galleries)) {
    gallery = &galleries.cast<const PyGallery&>().gallery;
  } else {
    // The first probe's flavor is passed so that an empty sequence of gallery templates still
    // gives a matrix, of zero columns. Without probes the flavor comes from the templates, and
    // with neither from_templates raises.
    owned.emplace(from_templates(galleries, py::none(),
                                 batch.empty() ? py::object(py::none()) : flavor_obj(batch[0].flavor())));
    gallery = &owned->gallery;
  }
  const std::size_t n = gallery->size();
  py::array_t<float> scores({static_cast<py::ssize_t>(batch.size()), static_cast<py::ssize_t>(n)});
  // Without probes or templates the array has no cells, so it is returned with its shape, such as
  // (0, 5), before the remaining options are read.
  if (batch.empty() || n == 0) return scores;
  r7q::MatrixOptions o;
  o.threads = lib_threads(threads);
  o.match = match_options(max_rotation, max_gallery_minutiae);
  // The pointer is taken while the GIL is held; the library then writes straight into the array's
  // memory. No other Python code can see the array yet, as it has not been returned.
  float* out = scores.mutable_data();
  r7q::Error e;
  {
    py::gil_scoped_release release;
    e = r7q::score_matrix(batch.data(), batch.size(), *gallery, out, o);
  }
  check(e);
  return scores;
}

// Bytes of a template to add: a gallery Template, or bytes-like data that
// the builder or writer checks.
struct AddBytes {
  // Borrowed from the Python object, so it is valid only while the caller holds that object. When
  // it is null, the data is in bytes instead.
  const r7q::Template* t = nullptr;
  std::string bytes;
};

AddBytes add_arg(py::handle data) {
  AddBytes a;
  if (py::isinstance<r7q::Template>(data)) {
    a.t = &data.cast<const r7q::Template&>();
    return a;
  }
  if (PyBytes_Check(data.ptr())) {
    a.bytes = data.cast<std::string>();
    return a;
  }
  if (!PyObject_CheckBuffer(data.ptr()))
    throw py::type_error(std::string("template must be an r7q.Template or bytes-like, not ") +
                         Py_TYPE(data.ptr())->tp_name);
  py::buffer_info info = py::reinterpret_borrow<py::buffer>(data).request();
  // Only a flat run of single bytes can be copied by pointer and size. A slice such as
  // memoryview(b)[::2] has stride 2, and an array of 16-bit numbers has item size 2; both are
  // refused.
  if (info.itemsize != 1 || info.ndim > 1 || (info.ndim == 1 && info.strides[0] != 1))
    throw py::type_error("template bytes must be a contiguous buffer of bytes");
  // Copied because the source may be a bytearray that another thread changes while PackWriter.add
  // runs without the GIL.
  a.bytes.assign(static_cast<const char*>(info.ptr), static_cast<std::size_t>(info.size));
  return a;
}

// r7q.GalleryBuilder: a gallery made one template at a time.
struct PyBuilder {
  explicit PyBuilder(r7q::Flavor f) : builder(f), flavor(f) {}
  r7q::GalleryBuilder builder;
  r7q::Flavor flavor;
};

// r7q.PackWriter: a pack file written one template at a time.
struct PyPackWriter {
  // Optional so that finishing or aborting can destroy the library's writer while the Python
  // object lives on.
  std::optional<r7q::PackWriter> writer;
  std::string path;
  bool finished = false;
  r7q::PackWriter& get() {
    // The gate for add and finish: after finish, abort or the end of a with block, they raise
    // ArgumentError instead of using a writer that is gone.
    if (!writer || finished) raise_argument(path + ": the pack writer is finished");
    return *writer;
  }
};

std::string label(py::handle id) {
  // repr shows the identifier as the caller gave it, so 7 and '7' can be told apart. It also
  // escapes lone surrogates, which could not be converted to UTF-8 as they are.
  return py::repr(id).cast<std::string>();
}

}  // namespace

void bind_search(py::module_& m) {
  py::class_<PyGallery>(m, "Gallery",
                        "Gallery templates of one flavor in one block (or a mapped pack file), with an identifier "
                        "each; see r7q.Gallery.")
      .def(py::init(&from_templates), py::arg("templates"), py::arg("ids") = py::none(),
           py::arg("flavor") = py::none(),
           "A gallery of gallery templates of one flavor. ids (str, bytes or int) name the templates "
           "(default \"0\", \"1\", ...); flavor is required for an empty gallery.")
      .def_static("open", &open_pack, py::arg("path"), py::arg("check_templates") = true,
                  py::arg("verify_checksum") = false,
                  "Maps a pack file read-only and checks it (every template's structure unless "
                  "check_templates=False; the body checksum with verify_checksum=True).")
      .def_property_readonly("flavor", [](const PyGallery& g) { return flavor_obj(g.gallery.flavor()); },
                             "The gallery's flavor.")
      .def_property_readonly("mapped", [](const PyGallery& g) { return g.gallery.mapped(); },
                             "True for a mapped pack file.")
      .def_property_readonly("path", [](const PyGallery& g) -> py::object {
             if (g.path.empty()) return py::none();
             return path_obj(g.path);
           }, "The pack file's path, or None.")
      .def_property_readonly("template_bytes", [](const PyGallery& g) { return g.gallery.template_bytes(); },
                             "Bytes of all templates together.")
      .def_property_readonly("ids", [](const PyGallery& g) {
             py::list ids;
             for (std::size_t i = 0; i < g.gallery.size(); ++i) ids.append(id_obj(g.gallery.id(i)));
             return ids;
           }, "The identifiers, in gallery order.")
      .def("__len__", [](const PyGallery& g) { return g.gallery.size(); }, "The number of templates.")
      .def("template", [](const PyGallery& g, py::ssize_t i) {
             const auto n = static_cast<py::ssize_t>(g.gallery.size());
             // With 5 templates, -1 becomes 4 and is valid, while -6 becomes -1 and is refused by
             // the next test.
             if (i < 0) i += n;
             if (i < 0 || i >= n) throw py::index_error("gallery index out of range");
             const auto k = static_cast<std::size_t>(i);
             // The bytes are validated again on the way out, also for a pack that was opened with
             // check_templates=False.
             return take(r7q::Template::validate(g.gallery.template_data(k), g.gallery.template_size(k)), true);
           }, py::arg("index"), "A copy of template i (negative indices count from the end).")
      .def("save", [](const PyGallery& g, const std::string& path) {
             r7q::Error e;
             {
               py::gil_scoped_release release;
               e = r7q::write_pack(path, g.gallery);
             }
             if (e) raise_status(e.status, about(path, e.reason));
           }, py::arg("path"),
           "Writes the gallery as a pack file (to a temporary file renamed into place).")
      .def("_search", &search)
      .def("__repr__", [](const PyGallery& g) {
             return text_obj(std::string("<r7q.Gallery ") + r7q::flavor_name(g.gallery.flavor()) + ", " +
                             std::to_string(g.gallery.size()) + " templates" +
                             (g.path.empty() ? "" : ", pack " + g.path) + ">");
           })
      .def("__reduce__", [](py::object self) {
             const PyGallery& g = self.cast<const PyGallery&>();
             // Going through the object's own class lets a subclass be restored through its own
             // open.
             py::object cls = self.attr("__class__");
             if (!g.path.empty())
               return py::make_tuple(cls.attr("open"), py::make_tuple(path_obj(g.path), g.check_templates));
             // An in-memory gallery has no file to point to, so every template is copied into the
             // pickle. The flavor goes along because an empty gallery could not be rebuilt without
             // it.
             py::list templates;
             for (std::size_t i = 0; i < g.gallery.size(); ++i)
               templates.append(py::bytes(reinterpret_cast<const char*>(g.gallery.template_data(i)),
                                          g.gallery.template_size(i)));
             return py::make_tuple(py::module_::import("r7q._search").attr("_gallery_from_state"),
                                   py::make_tuple(static_cast<int>(g.gallery.flavor()), self.attr("ids"), templates));
           }, "Pickles a pack gallery as its path, an in-memory one as its identifiers and templates.");

  py::class_<PyBuilder>(m, "GalleryBuilder",
                        "Builds an in-memory Gallery one template at a time (the way a store streams its rows).")
      .def(py::init([](py::handle flavor) { return new PyBuilder(flavor_arg(flavor)); }), py::arg("flavor"),
           "An empty builder of gallery templates of flavor.")
      .def("reserve", [](PyBuilder& b, std::size_t templates, std::size_t bytes) { b.builder.reserve(templates, bytes); },
           py::arg("templates"), py::arg("bytes"), "Room for templates templates of bytes bytes in all (a hint).")
      .def("add", [](PyBuilder& b, py::handle id, py::handle data) {
             // The number of templates so far is the position this one would take; id_arg uses it
             // only in the message for a wrong type.
             const std::string name = id_arg(id, b.builder.size());
             AddBytes a = add_arg(data);
             r7q::Error e = a.t ? b.builder.add(name, *a.t) : b.builder.add(name, a.bytes.data(), a.bytes.size());
             // The last argument is true only when raw bytes were passed, so the error can tell
             // bad bytes from a Template object that was refused.
             if (e) raise_status(e.status, "template " + label(id) + ": " + e.reason, a.t == nullptr);
           }, py::arg("id"), py::arg("template"),
           "Appends a gallery Template, or template bytes that are checked first (structure, flavor, kind, "
           "checksums). A refused template raises TemplateError or FlavorError naming the id and leaves the "
           "builder as it was.")
      .def("__len__", [](const PyBuilder& b) { return b.builder.size(); }, "Templates added so far.")
      .def_property_readonly("flavor", [](const PyBuilder& b) { return flavor_obj(b.flavor); }, "The flavor.")
      .def("finish", [](PyBuilder& b) {
             PyGallery g;
             g.gallery = take(b.builder.finish());
             return g;
           }, "The Gallery built so far; the builder is empty afterwards.");

  py::class_<PyPackWriter>(m, "PackWriter",
                           "Writes a pack file one template at a time, in constant memory apart from the index "
                           "and the identifiers; use it as a context manager.")
      .def(py::init([](const std::string& path, py::handle flavor, bool check_templates, bool sync) {
             r7q::PackWriteOptions o;
             o.check_templates = check_templates;
             o.sync = sync;
             // The flavor is checked before create, so a wrong one raises before the pack writer
             // is made.
             const r7q::Flavor f = flavor_arg(flavor);
             auto r = r7q::PackWriter::create(path, f, o);
             if (!r.ok()) raise_status(r.status(), about(path, r.reason()));
             // Allocated only after create has succeeded; pybind11 takes ownership of the returned
             // pointer.
             auto* w = new PyPackWriter;
             w->writer.emplace(std::move(r).value());
             w->path = path;
             return w;
           }),
           py::arg("path"), py::arg("flavor"), py::arg("check_templates") = true, py::arg("sync") = true,
           "A writer of a pack of flavor at path (bytes go to a temporary file in the same folder until finish).")
      .def("add", [](PyPackWriter& w, py::handle id, py::handle data) {
             // Comes first so that a finished writer is reported as such before the identifier and
             // data are looked at.
             r7q::PackWriter& writer = w.get();
             const std::string name = id_arg(id, writer.size());
             AddBytes a = add_arg(data);
             r7q::Error e;
             {
               py::gil_scoped_release release;
               // The name and raw bytes are C++ copies, and a Template is kept alive by the call's
               // arguments, so nothing here needs the GIL.
               e = a.t ? writer.add(name, *a.t) : writer.add(name, a.bytes.data(), a.bytes.size());
             }
             if (e) raise_status(e.status, w.path + ": template " + label(id) + ": " + e.reason, a.t == nullptr);
           }, py::arg("id"), py::arg("template"),
           "Appends a gallery Template or template bytes (checked unless check_templates=False). A refused "
           "template leaves the writer usable; a write failure ends it.")
      .def("__len__", [](PyPackWriter& w) { return w.writer ? w.writer->size() : std::size_t{0}; },
           "Templates added so far.")
      .def_property_readonly("path", [](const PyPackWriter& w) { return path_obj(w.path); }, "The pack's path.")
      .def("finish", [](PyPackWriter& w) {
             r7q::PackWriter& writer = w.get();
             r7q::Error e;
             {
               py::gil_scoped_release release;
               e = writer.finish();
             }
             // The writer is retired before the error is raised, so a failed finish ends it too.
             // Inside a with block, __exit__ then sees finished and does not try again.
             w.finished = true;
             w.writer.reset();
             if (e) raise_status(e.status, about(w.path, e.reason));
           }, "Writes the index, identifiers and header and renames the file into place.")
      .def("abort", [](PyPackWriter& w) {
             // get is bypassed on purpose of the call's meaning: abort can be repeated, and after
             // a successful finish the writer is already gone, so the finished pack stays in
             // place.
             w.writer.reset();  // removes the temporary file
             w.finished = true;
           }, "Drops what was written (the temporary file is removed; an older file at path stays).")
      .def("__enter__", [](py::object self) { return self; }, "The writer itself.")
      .def("__exit__", [](PyPackWriter& w, py::handle type, py::handle, py::handle) {
             // Covers a block that called finish or abort itself. Returning false here and below
             // lets an exception from the block carry on to the caller.
             if (w.finished) return false;
             // The type is None when the block ended normally. Otherwise the pack is dropped, so a
             // half-filled one does not replace an older file.
             if (!type.is_none()) {
               w.writer.reset();
               w.finished = true;
               return false;
             }
             r7q::Error e;
             {
               py::gil_scoped_release release;
               e = w.writer->finish();
             }
             // Same order as in finish: state first, then the error, so the object is closed even
             // when writing failed.
             w.finished = true;
             w.writer.reset();
             if (e) raise_status(e.status, about(w.path, e.reason));
             return false;
           }, "Finishes the pack, or drops it when the block raised.");

  m.def("_score_matrix", &matrix);
  m.def("_write_pack", [](const std::string& path, py::handle templates, py::handle ids, py::handle flavor) {
    // Builds the whole gallery in memory before writing, unlike PackWriter, so every identifier
    // and template has been accepted before the file is started.
    PyGallery g = from_templates(templates, ids, flavor);
    r7q::Error e;
    {
      py::gil_scoped_release release;
      e = r7q::write_pack(path, g.gallery);
    }
    if (e) raise_status(e.status, about(path, e.reason));
  });
}

}  // namespace r7q_py
