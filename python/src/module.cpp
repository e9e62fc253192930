// module.cpp - the r7q._r7q extension module: errors, flavors, versions and
// the registration of every part. The Python package (python/r7q) wraps
// these in its public names.
#include <sched.h>

#include <algorithm>
#include <thread>

#include "common.h"

namespace r7q_py {

// "replace" turns bytes that are not UTF-8 into U+FFFD instead of failing, so an error message can
// still be built from text that quotes such bytes.
py::str text_obj(const std::string& text) {
  PyObject* s = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
  if (s == nullptr) throw py::error_already_set();
  // The decode call returned a new reference; stealing it hands that one reference to the py::str,
  // so nothing leaks.
  return py::reinterpret_steal<py::str>(s);
}

// Decodes with Python's filesystem encoding and its error handler, so that a path can go back to
// the file functions as the same bytes, which text_obj would not ensure.
py::str path_obj(const std::string& path) {
  PyObject* s = PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size()));
  if (s == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::str>(s);
}

// Does not return: it leaves a Python exception pending and throws error_already_set, which
// carries it through pybind11 to the caller. An empty reason is replaced by the library's text for
// the status.
void raise_status(int status, const std::string& reason, bool template_bytes) {
  const std::string text = reason.empty() ? r7q::status_text(status) : reason;
  py::object error = py::module_::import("r7q._errors").attr("_make")(status, text_obj(text), template_bytes);
  // _make returns a finished exception object, so the class to raise is read from that object and
  // the choice of class stays in Python.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error.ptr())), error.ptr());
  throw py::error_already_set();
}

void raise_argument(const std::string& message) {
  py::object cls = py::module_::import("r7q._errors").attr("ArgumentError");
  PyErr_SetObject(cls.ptr(), cls(text_obj(message)).ptr());
  throw py::error_already_set();
}

r7q::Flavor flavor_arg(py::handle value) {
  // bool is a subclass of int in Python, so without this test True would be taken as flavor 1.
  if (PyBool_Check(value.ptr())) throw py::type_error("flavor must be an r7q.Flavor, an int or a name, not bool");
  if (PyLong_Check(value.ptr())) {
    // Beyond long long too (2**70): the same refusal, not a failed cast.
    int overflow = 0;
    // A value too large sets overflow and leaves no Python exception pending, so the range check
    // below can report it in its own words.
    const long long f = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || f < 0 || f >= r7q::kFlavorCount)
      raise_argument("flavor " + py::str(value).cast<std::string>() + " is not one of 0.." +
                     std::to_string(r7q::kFlavorCount - 1));
    return static_cast<r7q::Flavor>(f);
  }
  if (PyUnicode_Check(value.ptr())) {
    auto parsed = r7q::parse_flavor(value.cast<std::string>());
    if (!parsed.ok()) raise_argument(parsed.reason());
    return parsed.value();
  }
  throw py::type_error(std::string("flavor must be an r7q.Flavor, an int or a name, not ") +
                       Py_TYPE(value.ptr())->tp_name);
}

py::object flavor_obj(r7q::Flavor f) {
  return py::module_::import("r7q._types").attr("Flavor")(static_cast<int>(f));
}

py::object kind_obj(r7q::Kind k) {
  return py::module_::import("r7q._types").attr("Kind")(static_cast<int>(k));
}

int default_threads() {
  // The affinity mask counts the CPUs this process may run on: a process pinned to 4 of 16 cores
  // gets 4.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return std::max(1, CPU_COUNT(&set));
  // Reached when the mask cannot be read, for instance because the kernel's mask is larger than
  // cpu_set_t. hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

int threads_arg(py::handle value) {
  if (value.is_none()) return default_threads();
  if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
    throw py::type_error(std::string("threads must be an int or None, not ") + Py_TYPE(value.ptr())->tp_name);
  const long long n = value.cast<long long>();
  // 0 means the same as None, so it must be caught before the range check. After it, 1 and 1024
  // pass, while -1 and 1025 are refused.
  if (n == 0) return default_threads();
  if (n < 0 || n > 1024) raise_argument("threads " + std::to_string(n) + " is not 1..1024 (or 0/None: every core)");
  return static_cast<int>(n);
}

namespace {

py::dict facts_dict(r7q::Flavor f) {
  const r7q::FlavorFacts& facts = r7q::flavor_facts(f);
  py::dict d;
  d["name"] = facts.name;
  d["probe_samples"] = facts.probe_samples;
  d["minutia_limit"] = facts.minutia_limit;
  d["gallery_in_probe_layout"] = facts.gallery_in_probe_layout;
  d["searches_rotation"] = facts.searches_rotation;
  d["fills_alignment"] = facts.fills_alignment;
  d["checksum_verifiable"] = facts.checksum_verifiable;
  return d;
}

}  // namespace

}  // namespace r7q_py

PYBIND11_MODULE(_r7q, m) {
  using namespace r7q_py;
  m.doc() = "The r7q library's integrator layer; use it through the r7q package.";

  // The parameter is a plain handle so that flavor_arg sees the object as given and raises its own
  // errors, rather than pybind11 rejecting the call first.
  m.def("_parse_flavor", [](py::handle v) { return static_cast<int>(flavor_arg(v)); },
        "The number of a flavor given as Flavor, int or name (raises ArgumentError).");
  m.def("_flavor_facts", [](py::handle v) { return facts_dict(flavor_arg(v)); },
        "The library's facts of a flavor as a dict.");
  m.def("status_text", [](int status) { return std::string(r7q::status_text(status)); }, py::arg("status"),
        "The library's text of a status code of either layer (\"success\" for 0).");
  m.def("version", []() {
        const r7q::Version v = r7q::version();
        py::dict d;
        d["library"] = py::make_tuple(v.major, v.minor, v.patch);
        d["template_format"] = py::make_tuple(v.template_format_major, v.template_format_minor);
        d["text"] = r7q::version_text();
        return d;
      },
      "The loaded library's version, and the version of the template format it reads and writes.");
  m.def("default_threads", &default_threads,
        "Threads a batch call uses by default: the cores of the process's CPU affinity.");

  bind_templates(m);
  bind_records(m);
  bind_search(m);
  bind_evaluation(m);
  bind_calibration(m);
}
