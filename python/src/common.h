// common.h - what the binding sources of the r7q extension module share:
// raising the package's exceptions from library statuses, flavors and
// records between Python and the library's types, and holding Python
// objects alive while the GIL is released.
#ifndef R7Q_PYTHON_COMMON_H
#define R7Q_PYTHON_COMMON_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "r7q/all.h"

namespace r7q_py {

namespace py = pybind11;

// Raises the package's exception for a failure status (r7q._errors maps the
// status to the class); `template_bytes` makes a malformed-bytes status a
// TemplateError instead of a FormatError.
[[noreturn]] void raise_status(int status, const std::string& reason, bool template_bytes = false);
// A message as a Python str; bytes that are not UTF-8 (a file name in
// another encoding) become U+FFFD instead of failing the conversion.
py::str text_obj(const std::string& text);
// A path as Python's os.fsdecode gives it (undecodable bytes as surrogate
// escapes), so that it names the same file when handed back.
py::str path_obj(const std::string& path);
// Raises r7q.ArgumentError with the message.
[[noreturn]] void raise_argument(const std::string& message);
inline void check(const r7q::Error& e, bool template_bytes = false) {
  if (e) raise_status(e.status, e.reason, template_bytes);
}
template <class T>
T take(r7q::Result<T>&& r, bool template_bytes = false) {
  if (!r.ok()) raise_status(r.status(), r.reason(), template_bytes);
  return std::move(r).value();
}

// A flavor from a Flavor, an int 0..13 or a tool name; raises ArgumentError
// for anything else (TypeError for a value of another type).
r7q::Flavor flavor_arg(py::handle value);
// r7q.Flavor(f) and r7q.Kind(k).
py::object flavor_obj(r7q::Flavor f);
py::object kind_obj(r7q::Kind k);

// Threads for a batch call: None or 0 means every core of the process's
// affinity; otherwise 1..1024.
int threads_arg(py::handle value);
int default_threads();

// One row of a minutiae array (the layout of r7q.MINUTIA_DTYPE).
struct MinutiaRow {
  int32_t x;
  int32_t y;
  double direction;
  uint8_t type;
  uint8_t quality;
};
// One row of a cores or deltas array (r7q.SINGULAR_DTYPE).
struct SingularRow {
  int32_t x;
  int32_t y;
  bool has_direction;
  double direction;
  double direction_2;  // deltas: the second and third directions
  double direction_3;
};

// The library's record of an r7q.Record (its arrays checked again, since
// they may have been changed in place), and back.
r7q::Record record_from_py(py::handle record);
py::object record_to_py(const r7q::Record& record);
py::array_t<MinutiaRow> minutiae_to_py(const std::vector<r7q::Minutia>& minutiae);

// A list of Templates as pointers, with the Python objects held so that
// they outlive a call that released the GIL. `what` names the argument in
// errors ("probes", "galleries").
struct TemplateList {
  std::vector<py::object> owners;
  std::vector<const r7q::Template*> items;
};
TemplateList template_list(py::handle sequence, const char* what);

// Registration of each part of the module.
void bind_templates(py::module_& m);
void bind_records(py::module_& m);
void bind_search(py::module_& m);
void bind_evaluation(py::module_& m);
void bind_calibration(py::module_& m);
// The minutiae of a template's first sample (see Template.minutiae).
py::array_t<MinutiaRow> template_minutiae(const r7q::Template& t);

}  // namespace r7q_py

#endif  // R7Q_PYTHON_COMMON_H
