// calibration.cpp - what a score means: the library's estimated false match
// rate of a score (from the two templates, their features, or their minutia
// counts) and the threshold for a target rate. Scores and targets may be
// NumPy arrays; the loop over them runs without a Python object per value.
#include <cmath>
#include <limits>

#include "r7q/calibration.h"
#include "common.h"

namespace r7q_py {

namespace {

// The two sides of an estimate, in one of the library's three forms.
struct Sides {
  // The counts form uses only the two counts below; the other two forms both use the feature pair,
  // so later code needs only to tell counts from the rest.
  enum class Form { templates, features, counts } form = Form::counts;
  r7q::FmrFeatures probe, gallery;  // the features form (templates are read into it)
  int probe_count = 0, gallery_count = 0;
};

// Python's bool is a subclass of int, so PyLong_Check alone would let True through as 1.
bool is_int(py::handle v) { return PyLong_Check(v.ptr()) && !PyBool_Check(v.ptr()); }

// A minutia count of the counts form: a non-negative int (numpy integers too).
int count_arg(py::handle v, const char* what) {
  // PyIndex_Check accepts anything with __index__, which admits NumPy integers and refuses floats;
  // bool has __index__ as well and must be refused by name.
  if (PyBool_Check(v.ptr()) || !PyIndex_Check(v.ptr()))
    throw py::type_error(std::string(what) + " must be an r7q.Template, an r7q.FmrFeatures or a minutia count, not " +
                         Py_TYPE(v.ptr())->tp_name);
  // PyNumber_Index returns a new reference, which the steal takes over; null means that __index__
  // itself raised, and that exception is passed on.
  py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(v.ptr()));
  if (!index) throw py::error_already_set();
  const long long n = PyLong_AsLongLong(index.ptr());
  // -1 is both a possible value and the error mark, so only PyErr_Occurred tells them apart. An
  // int such as 2**70 overflows and lands here, where the Python error is replaced by the range
  // message; a real -1 goes on to the range check below.
  if (n == -1 && PyErr_Occurred()) {
    PyErr_Clear();
    raise_argument(std::string(what) + " minutia count " + py::str(index).cast<std::string>() + " is not 0..65535");
  }
  if (n < 0 || n > 65535) raise_argument(std::string(what) + " minutia count " + std::to_string(n) + " is not 0..65535");
  return static_cast<int>(n);
}

// The pointer is borrowed from the Python object and is valid only while that object lives.
const r7q::Template* template_or_null(py::handle v) {
  if (!py::isinstance<r7q::Template>(v)) return nullptr;
  return &v.cast<const r7q::Template&>();
}

// Sorts the two arguments into one form and checks templates against the flavor and the side they
// stand on. The result holds plain values and no pointer into a Python object, which lets
// elementwise use it without the GIL.
Sides sides_arg(r7q::Flavor flavor, py::handle probe, py::handle gallery) {
  Sides s;
  const r7q::Template* pt = template_or_null(probe);
  const r7q::Template* gt = template_or_null(gallery);
  const bool pf = py::isinstance<r7q::FmrFeatures>(probe), gf = py::isinstance<r7q::FmrFeatures>(gallery);
  if ((pt || pf) && (gt || gf)) {
    // One template with one FmrFeatures is allowed and counts as the features form. Features carry
    // no flavor or kind, so only the template side of such a pair is checked.
    s.form = pt && gt ? Sides::Form::templates : Sides::Form::features;
    if (pt) {
      if (pt->flavor() != flavor)
        raise_status(r7q::kWrongFlavor, std::string("probe is a ") + r7q::flavor_name(pt->flavor()) +
                                            " template, the estimate is for " + r7q::flavor_name(flavor));
      // Catches swapped arguments, which the flavor check cannot see since both templates may
      // share a flavor.
      if (pt->kind() != r7q::Kind::probe) raise_status(r7q::kWrongKind, "probe is a gallery template");
      s.probe = r7q::fmr_features(*pt);
    } else {
      s.probe = probe.cast<r7q::FmrFeatures>();
    }
    if (gt) {
      if (gt->flavor() != flavor)
        raise_status(r7q::kWrongFlavor, std::string("gallery is a ") + r7q::flavor_name(gt->flavor()) +
                                            " template, the estimate is for " + r7q::flavor_name(flavor));
      if (gt->kind() != r7q::Kind::gallery) raise_status(r7q::kWrongKind, "gallery is a probe template");
      s.gallery = r7q::fmr_features(*gt);
    } else {
      s.gallery = gallery.cast<r7q::FmrFeatures>();
    }
    return s;
  }
  // Reached when at most one side is a template or features; one such side cannot be paired with a
  // count. With neither, both go to count_arg, which also rejects values of an unrelated type.
  if (pt || pf || gt || gf)
    throw py::type_error("probe and gallery must both be templates or features, or both minutia counts");
  s.form = Sides::Form::counts;
  s.probe_count = count_arg(probe, "probe");
  s.gallery_count = count_arg(gallery, "gallery");
  return s;
}

// Templates were already reduced to features by sides_arg, so they take the same call as features
// given directly.
double estimate(r7q::Flavor f, double score, const Sides& s) {
  if (s.form == Sides::Form::counts) return r7q::estimate_fmr(f, score, s.probe_count, s.gallery_count);
  return r7q::estimate_fmr(f, score, s.probe, s.gallery);
}

double threshold(r7q::Flavor f, double target, const Sides& s) {
  if (s.form == Sides::Form::counts) return r7q::threshold_for_fmr(f, target, s.probe_count, s.gallery_count);
  return r7q::threshold_for_fmr(f, target, s.probe, s.gallery);
}

// Applies fn to a scalar (returning a float) or to every value of an array
// of any shape (returning a float64 array of that shape).
template <class Fn>
py::object elementwise(py::handle values, const char* what, Fn fn) {
  // Python floats and ints skip NumPy entirely; numpy.float64 derives from float and also takes
  // this path.
  if (PyFloat_Check(values.ptr()) || is_int(values.ptr())) return py::float_(fn(values.cast<double>()));
  // NumPy would wrap these in zero-dimensional arrays, so they are refused first, with a message
  // that names the Python type instead of a dtype.
  if (PyBool_Check(values.ptr()) || PyUnicode_Check(values.ptr()) || PyBytes_Check(values.ptr()) ||
      values.is_none())
    throw py::type_error(std::string(what) + " must be a number or an array of numbers, not " +
                         Py_TYPE(values.ptr())->tp_name);
  py::array in = py::array::ensure(values);
  if (!in) {
    PyErr_Clear();
    throw py::type_error(std::string(what) + " must be a number or an array of numbers, not " +
                         Py_TYPE(values.ptr())->tp_name);
  }
  // The kind must be tested before the forced cast below, which would otherwise turn complex or
  // boolean data into doubles. Only floating, signed and unsigned integer arrays pass.
  const char k = in.dtype().kind();
  if (k != 'f' && k != 'i' && k != 'u')
    throw py::type_error(std::string(what) + " must hold real numbers, not dtype " +
                         py::str(in.dtype()).cast<std::string>());
  // c_style guarantees one contiguous block in row order, which the flat loop relies on; a
  // transposed or strided input is copied into that order.
  auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(in);
  if (!a) throw py::error_already_set();
  // Scalars such as numpy.float32(3) arrive as zero-dimensional arrays and give a plain float,
  // like Python numbers.
  if (a.ndim() == 0) return py::float_(fn(*a.data()));
  // The output has the same shape and row order, so one index serves both: for shape (2, 3), n is
  // 6 and index 4 is row 1, column 1 in each. An empty array gives n = 0 and an empty result.
  std::vector<py::ssize_t> shape(a.shape(), a.shape() + a.ndim());
  py::array_t<double> out(shape);
  const double* src = a.data();
  double* dst = out.mutable_data();
  const auto n = static_cast<std::size_t>(a.size());
  {
    // From here to the end of the block nothing may touch a Python object, fn included. The locals
    // a and out keep both buffers alive meanwhile.
    py::gil_scoped_release release;
    for (std::size_t i = 0; i < n; ++i) dst[i] = fn(src[i]);
  }
  return std::move(out);
}

}  // namespace

void bind_calibration(py::module_& m) {
  py::class_<r7q::FmrFeatures>(m, "FmrFeatures",
                               "What the estimate from two templates reads of each: its minutia count and the "
                               "bounding box of its first sample's minutiae in quarter-scale units (4 pixels at "
                               "500 ppi). Made by r7q.fmr_features(template), or given directly.")
      .def(py::init([](py::handle minutiae, py::handle span_x, py::handle span_y) {
             // The arguments come in as handles so that count_arg applies its own rules: bools and
             // floats are refused, and each value must lie in 0..65535.
             r7q::FmrFeatures f;
             f.minutiae = count_arg(minutiae, "minutiae");
             f.span_x = count_arg(span_x, "span_x");
             f.span_y = count_arg(span_y, "span_y");
             return f;
           }),
           py::arg("minutiae"), py::arg("span_x"), py::arg("span_y"),
           "Features from a minutia count and the two spans (each 0..65535).")
      .def_readonly("minutiae", &r7q::FmrFeatures::minutiae, "The minutia count (usMntCount).")
      .def_readonly("span_x", &r7q::FmrFeatures::span_x, "max x - min x + 1 over the minutiae (0 without any).")
      .def_readonly("span_y", &r7q::FmrFeatures::span_y, "The same for y.")
      .def_property_readonly("area", [](const r7q::FmrFeatures& f) {
             return std::max(1, f.span_x) * std::max(1, f.span_y);
           }, "span_x * span_y, at least 1 (what the estimate reads).")
      .def("__eq__", [](const r7q::FmrFeatures& a, py::object b) -> py::object {
             // NotImplemented lets Python try the other operand and then fall back to identity, so
             // comparing with an unrelated type gives False rather than an error. It is a shared
             // object, hence the borrow, which adds the reference the caller receives.
             if (!py::isinstance<r7q::FmrFeatures>(b)) return py::reinterpret_borrow<py::object>(Py_NotImplemented);
             const auto& o = b.cast<const r7q::FmrFeatures&>();
             return py::bool_(a.minutiae == o.minutiae && a.span_x == o.span_x && a.span_y == o.span_y);
           }, "True for equal counts and spans.")
      .def("__hash__", [](const r7q::FmrFeatures& f) {
             // Hashes the same three values that __eq__ compares, so equal features have equal
             // hashes.
             return py::hash(py::make_tuple(f.minutiae, f.span_x, f.span_y));
           }, "The hash of (minutiae, span_x, span_y).")
      .def("__repr__", [](const r7q::FmrFeatures& f) {
             return "r7q.FmrFeatures(minutiae=" + std::to_string(f.minutiae) + ", span_x=" +
                    std::to_string(f.span_x) + ", span_y=" + std::to_string(f.span_y) + ")";
           })
      .def(py::pickle([](const r7q::FmrFeatures& f) { return py::make_tuple(f.minutiae, f.span_x, f.span_y); },
                      [](py::tuple s) {
                        // Unpickled state goes through the same range checks as the constructor's
                        // arguments.
                        if (s.size() != 3) raise_argument("bad FmrFeatures state");
                        r7q::FmrFeatures f;
                        f.minutiae = count_arg(s[0], "minutiae");
                        f.span_x = count_arg(s[1], "span_x");
                        f.span_y = count_arg(s[2], "span_y");
                        return f;
                      }));

  m.def("fmr_features", [](py::handle t) {
          // Either kind and any flavor is accepted here; sides_arg makes those checks only when a
          // template is passed to an estimate.
          if (!py::isinstance<r7q::Template>(t))
            throw py::type_error(std::string("template must be an r7q.Template, not ") + Py_TYPE(t.ptr())->tp_name);
          return r7q::fmr_features(t.cast<const r7q::Template&>());
        }, py::arg("template"), "The features of a template that the estimate reads (see r7q.fmr_features).");

  m.def("estimate_fmr", [](py::handle flavor, py::handle score, py::handle probe, py::handle gallery) {
          // The flavor is resolved first because sides_arg compares templates with it. Both locals
          // are captured by reference, which holds because elementwise finishes every call of the
          // lambda before it returns.
          const r7q::Flavor f = flavor_arg(flavor);
          const Sides s = sides_arg(f, probe, gallery);
          return elementwise(score, "score", [&](double v) { return estimate(f, v, s); });
        }, py::arg("flavor"), py::arg("score"), py::arg("probe"), py::arg("gallery"),
        "Estimated false match rate of a score (see r7q.estimate_fmr).");

  m.def("threshold_for_fmr", [](py::handle flavor, py::handle target, py::handle probe, py::handle gallery) {
          const r7q::Flavor f = flavor_arg(flavor);
          const Sides s = sides_arg(f, probe, gallery);
          // The target goes to the library as given, with no range check here.
          return elementwise(target, "target_fmr", [&](double v) { return threshold(f, v, s); });
        }, py::arg("flavor"), py::arg("target_fmr"), py::arg("probe"), py::arg("gallery"),
        "The smallest score whose estimated false match rate is at most the target (see r7q.threshold_for_fmr).");
}

}  // namespace r7q_py
