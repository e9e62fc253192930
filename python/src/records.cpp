// records.cpp - minutiae records between Python and the library: reading,
// writing and detecting formats, and the r7q.Record conversions.
#include <cmath>
#include <cstring>

#include "common.h"

namespace r7q_py {

namespace {

// Reads one integer field of a Python Record. The type test is strict, so True, 3.0 and NumPy
// integers raise a TypeError that names the field instead of being converted quietly.
int int_attr(py::handle record, const char* name) {
  py::object v = record.attr(name);
  if (PyBool_Check(v.ptr()) || !PyLong_Check(v.ptr()))
    throw py::type_error(std::string("Record.") + name + " must be an int, not " + Py_TYPE(v.ptr())->tp_name);
  const long long x = v.cast<long long>();
  // The range is symmetric: 2147483647 and -2147483647 pass, while -2147483648 is refused although
  // an int could hold it.
  if (x < -2147483647LL || x > 2147483647LL) raise_argument(std::string("Record.") + name + " is out of range");
  return static_cast<int>(x);
}

std::vector<r7q::SingularPoint> singular_from(py::handle array) {
  // c_style gives contiguous rows, so the plain pointer below can walk them; a strided view is
  // packed into a new array first. The local array must outlive that pointer.
  auto a = array.cast<py::array_t<SingularRow, py::array::c_style>>();
  std::vector<r7q::SingularPoint> points(static_cast<std::size_t>(a.size()));
  const SingularRow* rows = a.data();
  for (std::size_t i = 0; i < points.size(); ++i)
    points[i] = {rows[i].x, rows[i].y, rows[i].has_direction, rows[i].direction, rows[i].direction_2,
                 rows[i].direction_3};
  return points;
}

py::array_t<SingularRow> singular_to(const std::vector<r7q::SingularPoint>& points) {
  py::array_t<SingularRow> a(static_cast<py::ssize_t>(points.size()));
  SingularRow* rows = a.mutable_data();
  for (std::size_t i = 0; i < points.size(); ++i) {
    // NumPy hands out uninitialised memory. Clearing the whole row first also clears padding
    // between the fields, so no stray heap bytes reach Python and equal points give equal bytes.
    std::memset(&rows[i], 0, sizeof(SingularRow));
    rows[i].x = points[i].x;
    rows[i].y = points[i].y;
    rows[i].has_direction = points[i].has_direction;
    rows[i].direction = points[i].direction;
    rows[i].direction_2 = points[i].direction_2;
    rows[i].direction_3 = points[i].direction_3;
  }
  return a;
}

// Imported on use rather than when the extension loads, so loading the extension does not depend
// on r7q._records. Repeated calls find the module already in sys.modules.
py::object records_module() { return py::module_::import("r7q._records"); }

}  // namespace

py::array_t<MinutiaRow> template_minutiae(const r7q::Template& t) {
  // The core reverse converter rebuilds a T9W template from sample 0, which
  // the T9W reader then reads like any record. The template stores no
  // minutia type: every type is other.
  const r7q::FlavorFacts& facts = r7q::flavor_facts(t.flavor());
  // A probe is in the probe layout whatever its flavor; a gallery template is only when the
  // flavor's facts say so. The converter takes the layout from this flag, so a wrong value would
  // make it misread the template.
  const bool probe_layout = t.kind() == r7q::Kind::probe || facts.gallery_in_probe_layout;
  const std::size_t n = static_cast<std::size_t>(t.minutia_count());
  // The converter gets a bare pointer and no capacity, so the buffer has to be large enough
  // beforehand. For 50 minutiae it is 20 + 108 * 50 = 5420 bytes, all zero at the start.
  std::vector<unsigned char> t9w(20 + 108 * n, 0);
  unsigned int size = 0;
  R7Q_6_6::CR7QReverseConverter reverse;
  reverse.T9W_from_R7Q_16Nbrs_16BitNbrIndices(t.data(), static_cast<R7Q_6_6::R7Q_FLAVOR>(t.flavor()), probe_layout,
                                               t9w.data(), &size);
  r7q::ReadOptions o;
  // The format is stated because the bytes were just made as T9W; nothing needs to be detected.
  o.format = r7q::Format::t9w;
  auto record = r7q::read_record(t9w.data(), t9w.size(), o);
  // The prefix tells the user that the failure arose while reading minutiae back out of a
  // template, not while reading a record they passed. The last argument marks the error as one
  // about template bytes.
  if (!record.ok()) raise_status(record.status(), "the template's minutiae: " + record.reason(), true);
  for (auto& m : record.value().minutiae) m.type = r7q::MinutiaType::other;
  return minutiae_to_py(record.value().minutiae);
}

py::array_t<MinutiaRow> minutiae_to_py(const std::vector<r7q::Minutia>& minutiae) {
  py::array_t<MinutiaRow> a(static_cast<py::ssize_t>(minutiae.size()));
  MinutiaRow* rows = a.mutable_data();
  for (std::size_t i = 0; i < minutiae.size(); ++i) {
    // Clears padding as well as fields, for the same reason as in singular_to: the new array's
    // memory is uninitialised.
    std::memset(&rows[i], 0, sizeof(MinutiaRow));
    rows[i].x = minutiae[i].x;
    rows[i].y = minutiae[i].y;
    rows[i].direction = minutiae[i].direction;
    // The library's type and quality are narrowed to the one-byte fields of the row;
    // record_from_py widens them again on the way back.
    rows[i].type = static_cast<uint8_t>(minutiae[i].type);
    rows[i].quality = static_cast<uint8_t>(minutiae[i].quality);
  }
  return a;
}

// The reverse of record_to_py. It checks the Python object field by field because its attributes
// can be reassigned after construction, and it raises before any library call sees the values.
r7q::Record record_from_py(py::handle record) {
  py::object mod = records_module();
  // An object that merely has the same attributes is refused; subclasses of r7q.Record pass.
  if (!py::isinstance(record, mod.attr("Record")))
    throw py::type_error(std::string("record must be an r7q.Record, not ") + Py_TYPE(record.ptr())->tp_name);
  r7q::Record r;
  r.width = int_attr(record, "width");
  r.height = int_attr(record, "height");
  r.ppi_x = int_attr(record, "ppi_x");
  r.ppi_y = int_attr(record, "ppi_y");
  r.view = int_attr(record, "view");
  r.views = int_attr(record, "views");
  r.finger_position = int_attr(record, "finger_position");
  r.impression_type = int_attr(record, "impression_type");
  r.finger_quality = int_attr(record, "finger_quality");
  r.ppcm_x = int_attr(record, "ppcm_x");
  r.ppcm_y = int_attr(record, "ppcm_y");
  r.view_number = int_attr(record, "view_number");
  // Unlike the integer fields, this one goes by truthiness, so 1 or a NumPy bool is accepted as
  // true.
  r.amendment1 = py::bool_(record.attr("amendment1")).cast<bool>();
  // Only negative sizes and resolutions are refused here; zero passes both checks.
  if (r.width < 0 || r.height < 0) raise_argument("Record: the image size is negative");
  if (r.ppi_x < 0 || r.ppi_y < 0) raise_argument("Record: the resolution is negative");
  const std::string format = py::str(record.attr("format")).cast<std::string>();
  // The name is compared with the library's name of each format from 1 up to t9w. A name that
  // matches none leaves the format unknown and raises nothing. A format numbered above t9w would
  // also come back as unknown until the loop bound is raised.
  r.format = r7q::Format::unknown;
  for (int f = 1; f <= static_cast<int>(r7q::Format::t9w); ++f)
    if (format == r7q::format_name(static_cast<r7q::Format>(f))) r.format = static_cast<r7q::Format>(f);
  // The arrays are checked again: they may have been replaced or changed in place.
  auto minutiae = mod.attr("minutiae_array")(record.attr("minutiae"), "Record.minutiae")
                      .cast<py::array_t<MinutiaRow, py::array::c_style>>();
  // rows points into the array held by minutiae, so that object has to stay alive until the loop
  // has copied every row.
  const MinutiaRow* rows = minutiae.data();
  r.minutiae.resize(static_cast<std::size_t>(minutiae.size()));
  for (std::size_t i = 0; i < r.minutiae.size(); ++i) {
    r.minutiae[i].x = rows[i].x;
    r.minutiae[i].y = rows[i].y;
    r.minutiae[i].direction = rows[i].direction;
    r.minutiae[i].type = static_cast<r7q::MinutiaType>(rows[i].type);
    r.minutiae[i].quality = rows[i].quality;
  }
  // Cores and deltas take the same path; the label passed along lets an error name the field at
  // fault.
  r.cores = singular_from(mod.attr("singular_array")(record.attr("cores"), "Record.cores"));
  r.deltas = singular_from(mod.attr("singular_array")(record.attr("deltas"), "Record.deltas"));
  return r;
}

// Arguments go by keyword, so the order of the parameters in the Python class does not matter, but
// their names do. The format travels as its name, which record_from_py looks up again.
py::object record_to_py(const r7q::Record& r) {
  return records_module().attr("Record")(
      py::arg("minutiae") = minutiae_to_py(r.minutiae), py::arg("width") = r.width, py::arg("height") = r.height,
      py::arg("ppi_x") = r.ppi_x, py::arg("ppi_y") = r.ppi_y, py::arg("format") = r7q::format_name(r.format),
      py::arg("view") = r.view, py::arg("views") = r.views, py::arg("finger_position") = r.finger_position,
      py::arg("impression_type") = r.impression_type, py::arg("finger_quality") = r.finger_quality,
      py::arg("ppcm_x") = r.ppcm_x, py::arg("ppcm_y") = r.ppcm_y, py::arg("view_number") = r.view_number,
      py::arg("amendment1") = r.amendment1,
      py::arg("cores") = singular_to(r.cores), py::arg("deltas") = singular_to(r.deltas));
}

void bind_records(py::module_& m) {
  // Registration has to come before dtype::of below and before an array of these rows is made,
  // since pybind11 raises for a struct it does not know. The member names become the NumPy field
  // names, so renaming one changes what Python code sees.
  PYBIND11_NUMPY_DTYPE(MinutiaRow, x, y, direction, type, quality);
  PYBIND11_NUMPY_DTYPE(SingularRow, x, y, has_direction, direction, direction_2, direction_3);
  // Exporting the dtypes lets Python build arrays with exactly the layout of the C++ rows, offsets
  // included, instead of repeating the definition there.
  m.attr("_minutia_dtype") = py::dtype::of<MinutiaRow>();
  m.attr("_singular_dtype") = py::dtype::of<SingularRow>();

  m.def(
      "_read_record",
      [](const py::bytes& data, int format, int view, int width, int height, int ppi, int convention,
         bool two_degree_units, const std::string& path) {
        r7q::ReadOptions o;
        o.format = static_cast<r7q::Format>(format);
        o.view = view;
        o.width = width;
        o.height = height;
        o.ppi = ppi;
        o.xyt_convention = static_cast<r7q::XytConvention>(convention);
        o.xyt_two_degree_units = two_degree_units;
        // A view into the bytes object, not a copy. The argument keeps that object alive until the
        // call returns, and read_record runs with the GIL held.
        const std::string_view bytes = data;
        auto r = r7q::read_record(bytes.data(), bytes.size(), o);
        // path serves only as a prefix for the message; no file is opened here. An empty path
        // leaves the reason as it is.
        if (!r.ok()) raise_status(r.status(), path.empty() ? r.reason() : path + ": " + r.reason());
        return record_to_py(r.value());
      },
      "Reads a record from bytes (use r7q.read_record).");

  m.def(
      "_write_record",
      [](py::handle records, int format, int convention, bool two_degree_units, bool amendment1) {
        std::vector<r7q::Record> views;
        // Every record is converted before anything is written, so a bad one raises without
        // producing output.
        for (py::handle r : records) views.push_back(record_from_py(r));
        r7q::WriteOptions o;
        o.xyt_convention = static_cast<r7q::XytConvention>(convention);
        o.xyt_two_degree_units = two_degree_units;
        o.ansi2009_amendment1 = amendment1;
        // Exactly one record goes to the single-record writer. Any other number, zero included,
        // goes to the writer for several views, which decides whether to accept it.
        auto bytes = views.size() == 1 ? take(r7q::write_record(views[0], static_cast<r7q::Format>(format), o))
                                       : take(r7q::write_record_views(views, static_cast<r7q::Format>(format), o));
        return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
      },
      "Writes the views of a record (use r7q.write_record).");

  m.def(
      "_template_minutiae", [](const r7q::Template& t) { return template_minutiae(t); },
      "The minutiae of a template's first sample.");

  m.def(
      "_detect_format",
      [](const py::bytes& data) {
        const std::string_view bytes = data;
        return std::string(r7q::format_name(r7q::detect_format(bytes.data(), bytes.size())));
      },
      "The format the bytes look like.");

  m.def(
      "to_t9w",
      [](py::handle record) {
        const r7q::Record native = record_from_py(record);
        auto t = take(r7q::to_t9w(native));
        // The size returned is that of the converted template, not of the record: positions are at
        // 500 ppi, and the record may have another resolution.
        return py::make_tuple(py::bytes(reinterpret_cast<const char*>(t.bytes.data()), t.bytes.size()),
                              py::make_tuple(t.width, t.height));
      },
      py::arg("record"),
      "The record as the T9W template the converter takes (positions at 500 ppi): (bytes, (width, height)).");
}

}  // namespace r7q_py
