// evaluation.cpp - accuracy figures from score lists: the equal error rate,
// FNMR at chosen FMRs, DET curves and rank-k identification rates.
#include <cmath>

#include "r7q/evaluation.h"
#include "common.h"

namespace r7q_py {

namespace {

// The scores of a 1-D sequence or array as floats.
std::vector<float> scores_arg(py::handle values, const char* what) {
  // c_style makes the converted array contiguous, which the pointer range at the end relies on;
  // forcecast lets ints and doubles in and narrows them to float.
  py::array_t<float, py::array::c_style | py::array::forcecast> a;
  try {
    a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(values);
  } catch (const py::error_already_set&) {
  }
  // ensure returns an empty handle when NumPy cannot convert the input, so a failed conversion
  // ends here as a TypeError that names the argument.
  if (!a) throw py::type_error(std::string(what) + " must be a sequence of numbers");
  // The rank is checked before the values are flattened: a 2 x 3 array would otherwise pass as six
  // scores. A bare number arrives with 0 dimensions and is refused too.
  if (a.ndim() != 1) raise_argument(std::string(what) + " must be 1-D, not of " + std::to_string(a.ndim()) + " dimensions");
  // The copy cuts the tie to the Python object, so callers can read the scores after releasing the
  // GIL.
  return std::vector<float>(a.data(), a.data() + a.size());
}

py::dict point_dict(const r7q::OperatingPoint& p) {
  py::dict d;
  d["threshold"] = p.threshold;
  d["fmr"] = p.fmr;
  d["fnmr"] = p.fnmr;
  return d;
}

// Starts from the dict of the operating point, so an entry has threshold, fmr and fnmr besides the
// two keys added here.
py::dict at_fmr_dict(const r7q::FnmrAtFmr& a) {
  py::dict d = point_dict(a.point);
  d["target"] = a.target;
  d["measurable"] = a.measurable;
  return d;
}

}  // namespace

void bind_evaluation(py::module_& m) {
  m.def(
      "summarize_verification",
      [](py::handle genuine, py::handle impostor, std::vector<double> max_fmrs) {
        // Both inputs become C++ vectors while the GIL is still held; nothing inside the released
        // block below touches a Python object.
        const auto g = scores_arg(genuine, "genuine");
        const auto i = scores_arg(impostor, "impostor");
        // The optional lets the result be made inside the released block and outlive it. It is
        // unwrapped after the block, when the GIL is held again.
        std::optional<r7q::Result<r7q::VerificationSummary>> r;
        {
          py::gil_scoped_release release;
          r.emplace(r7q::summarize_verification(g, i, max_fmrs));
        }
        const auto s = take(std::move(*r));
        py::dict d;
        d["genuine"] = s.genuine;
        d["impostor"] = s.impostor;
        d["eer"] = s.eer.eer;
        d["eer_low"] = s.eer.low;
        d["eer_high"] = s.eer.high;
        d["eer_ci95"] = py::make_tuple(s.eer.ci_low, s.eer.ci_high);
        d["eer_threshold"] = s.eer.threshold;
        // These three values are FNMRs, although their keys name the FMR at which each was taken.
        d["fmr100"] = s.fmr100.point.fnmr;
        d["fmr1000"] = s.fmr1000.point.fnmr;
        d["zero_fmr"] = s.zero_fmr.point.fnmr;
        d["fmr100_measurable"] = s.fmr100.measurable;
        d["fmr1000_measurable"] = s.fmr1000.measurable;
        py::list at;
        for (const auto& a : s.at_fmr) at.append(at_fmr_dict(a));
        d["fnmr_at_fmr"] = at;
        return d;
      },
      py::arg("genuine"), py::arg("impostor"), py::arg("max_fmrs") = std::vector<double>{},
      "EER (with its bracket and interval), FMR100, FMR1000, ZeroFMR and the FNMR at each of max_fmrs, as a dict.");

  m.def(
      "det_curve",
      [](py::handle genuine, py::handle impostor) {
        const auto g = scores_arg(genuine, "genuine");
        const auto i = scores_arg(impostor, "impostor");
        std::optional<r7q::Result<std::vector<r7q::OperatingPoint>>> r;
        {
          py::gil_scoped_release release;
          r.emplace(r7q::det_curve(g, i));
        }
        const auto points = take(std::move(*r));
        const auto n = static_cast<py::ssize_t>(points.size());
        // The arrays run in parallel: index k is the same operating point in all three. With no
        // points, three empty arrays are returned.
        py::array_t<double> t(n), fmr(n), fnmr(n);
        for (py::ssize_t k = 0; k < n; ++k) {
          t.mutable_data()[k] = points[k].threshold;
          fmr.mutable_data()[k] = points[k].fmr;
          fnmr.mutable_data()[k] = points[k].fnmr;
        }
        return py::make_tuple(t, fmr, fnmr);
      },
      py::arg("genuine"), py::arg("impostor"),
      "The DET curve: (thresholds, fmr, fnmr) arrays, thresholds ascending.");

  m.def("normal_deviate", &r7q::normal_deviate, py::arg("p"),
        "The standard normal deviate of a probability (the axis scale of a DET plot).");

  m.def(
      "identification_rates",
      [](py::handle scores, std::vector<std::string> probe_subjects, std::vector<std::string> gallery_subjects,
         std::size_t max_rank) {
        auto a = py::array_t<float, py::array::c_style | py::array::forcecast>::ensure(scores);
        // A failed conversion and a wrong rank share one ArgumentError here, whereas scores_arg
        // raises TypeError for the former. The null test must come first, as ndim needs an array.
        if (!a || a.ndim() != 2) raise_argument("scores must be a 2-D array (probes x gallery)");
        // Row-major order puts probe p against gallery entry q at p * gallery + q: in a 2 x 3
        // matrix, probe 1 and entry 2 are at 5.
        std::vector<float> s(a.data(), a.data() + a.size());
        const auto probes = static_cast<std::size_t>(a.shape(0));
        const auto gallery = static_cast<std::size_t>(a.shape(1));
        // The GIL stays held during this call, unlike in the two functions above.
        auto r = take(r7q::identification_rates(s, probes, gallery, probe_subjects, gallery_subjects, max_rank));
        py::dict d;
        d["rate"] = r.rate;
        d["searches"] = r.searches;
        d["without_mate"] = r.without_mate;
        return d;
      },
      py::arg("scores"), py::arg("probe_subjects"), py::arg("gallery_subjects"), py::arg("max_rank") = 1,
      "Closed-set rank-1..max_rank identification rates of a score matrix (NaN cells: not compared).");
}

}  // namespace r7q_py
