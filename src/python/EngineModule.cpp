// aratio_tools._engine: the spectral engine and the core's run for Python.
// A thin front end: arrays in and out, the engine's exceptions turned into
// Python's, and the interpreter's lock let go while the engine computes, so
// that threads of a notebook or a survey run in parallel.  Every function is
// safe to call from several threads at once: the engine holds no state
// outside the objects a call makes.

#include <fcntl.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "common/FixedText.h"
#include "common/SystemCalls.h"
#include "convert/Conversion.h"
#include "convert/ConvertCommandLine.h"
#include "convert/InputFile.h"
#include "convert/UtcTime.h"
#include "convert/WaveformText.h"
#include "engine/Amplification.h"
#include "engine/AmplificationText.h"
#include "run/RunData.h"
#include "spectral/SpectralRatio.h"
#include "engine/AmplitudeSpectra.h"
#include "engine/CsvNumbers.h"
#include "engine/KonnoOhmachi.h"
#include "engine/LognormalStack.h"
#include "engine/Peak.h"
#include "engine/RatioTableText.h"
#include "run/CommandLine.h"
#include "run/Run.h"
#include "waveform/WaveformFile.h"

namespace py = pybind11;

namespace {

using Floats = py::array_t<double, py::array::c_style | py::array::forcecast>;

// Rows x columns of a 1-D (one column) or 2-D array, as a contiguous copy
// owned by C++, so that the lock can go while it is read.
struct Table {
    std::vector<double> values;
    std::size_t rows = 0;
    std::size_t columns = 0;
    bool single = false;
};

Table tableOf(const Floats& array, const char* what) {
    Table t;
    if (array.ndim() == 1) {
        t.rows = static_cast<std::size_t>(array.shape(0));
        t.columns = 1;
        t.single = true;
    } else if (array.ndim() == 2) {
        t.rows = static_cast<std::size_t>(array.shape(0));
        t.columns = static_cast<std::size_t>(array.shape(1));
    } else {
        throw py::value_error(std::string(what) + " must have one or two dimensions");
    }
    t.values.assign(array.data(), array.data() + array.size());
    return t;
}

std::vector<double> vectorOf(const Floats& array, const char* what) {
    if (array.ndim() != 1) throw py::value_error(std::string(what) + " must have one dimension");
    return std::vector<double>(array.data(), array.data() + array.size());
}

Floats arrayOf(std::vector<double> values, std::size_t rows, std::size_t columns, bool single) {
    auto* owned = new std::vector<double>(std::move(values));
    py::capsule free(owned, [](void* p) { delete static_cast<std::vector<double>*>(p); });
    if (single) return Floats({static_cast<py::ssize_t>(rows)}, owned->data(), free);
    return Floats({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(columns)}, owned->data(), free);
}

// n rows of NS EW UD.
std::vector<double> threeColumns(const Floats& values) {
    if (values.ndim() != 2 || values.shape(1) != 3) throw py::value_error("a record's values are n rows of NS, EW and UD");
    return std::vector<double>(values.data(), values.data() + values.size());
}

// The amplitude spectra of a run's two records at the table's frequencies,
// kept here: a survey smooths them without an array made for Python, and
// without numpy loaded at all where nothing else asks for it.
struct RunSpectra {
    std::vector<double> frequency;  // the table's rows, Hz
    std::vector<double> moduli1;    // rows x 3 each
    std::vector<double> moduli2;

    std::size_t rows() const { return frequency.size(); }
    double step() const { return frequency.size() > 1 ? frequency[1] : 0.0; }
    double last() const { return frequency.empty() ? 0.0 : frequency.back(); }
    py::tuple arrays() const {
        const std::size_t n = rows();
        return py::make_tuple(arrayOf(frequency, n, 1, true), arrayOf(moduli1, n, 3, false),
                              arrayOf(moduli2, n, 3, false));
    }
};

Floats konnoOhmachi(const Floats& frequency, const Floats& values, const Floats& centres, double bandwidth) {
    const std::vector<double> f = vectorOf(frequency, "frequency");
    const std::vector<double> c = vectorOf(centres, "centres");
    const Table t = tableOf(values, "values");
    if (t.rows != f.size()) throw py::value_error("values must have one row per frequency");
    std::vector<double> smoothed;
    {
        py::gil_scoped_release unlocked;
        smoothed = aratio::engine::KonnoOhmachi(f, c, bandwidth).smooth(t.values, t.columns);
    }
    return arrayOf(std::move(smoothed), c.size(), t.columns, t.single);
}

// n x 3 values, one record; or records x n x 3, records of one length whose
// moduli come back side by side (rows x 3 records).
std::size_t recordsOf(const Floats& values) {
    if (values.ndim() == 3 && values.shape(2) == 3) return static_cast<std::size_t>(values.shape(0));
    if (values.ndim() != 2 || values.shape(1) != 3) {
        throw py::value_error("a record's values are n rows of NS, EW and UD (or records x n rows of them)");
    }
    return 1;
}

py::tuple spectraTuple(aratio::engine::AmplitudeSpectra spectra, std::size_t records) {
    const std::size_t rows = spectra.frequency.size();
    return py::make_tuple(arrayOf(std::move(spectra.frequency), rows, 1, true),
                          arrayOf(std::move(spectra.values), rows, 3 * records, false));
}

py::tuple amplitudeSpectra(const Floats& values, double interval, double taper) {
    const std::size_t records = recordsOf(values);
    // The array is the caller's, alive for the call; its data are read in place.
    const std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
    aratio::engine::AmplitudeSpectra spectra;
    {
        py::gil_scoped_release unlocked;
        spectra = aratio::engine::amplitudeSpectraSideBySide(v, records, interval, taper);
    }
    return spectraTuple(std::move(spectra), records);
}

// A plan kept for many records of one length, as a survey row's windows are.
class SpectrumPlan {
public:
    SpectrumPlan(std::size_t samples, double interval, double taper) {
        py::gil_scoped_release unlocked;
        plan_ = std::make_unique<const aratio::engine::SpectrumPlan>(samples, interval, taper);
    }

    py::tuple spectra(const Floats& values) const {
        const std::size_t records = recordsOf(values);
        const std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
        aratio::engine::AmplitudeSpectra spectra;
        {
            py::gil_scoped_release unlocked;
            spectra = plan_->spectra(v, records);
        }
        return spectraTuple(std::move(spectra), records);
    }

private:
    std::unique_ptr<const aratio::engine::SpectrumPlan> plan_;
};

py::tuple amplification(const Floats& values1, double interval1, const Floats& values2, double interval2,
                        const Floats& centres, double bandwidth, double taper) {
    const std::vector<double> v1 = threeColumns(values1);
    const std::vector<double> v2 = threeColumns(values2);
    const std::vector<double> c = vectorOf(centres, "centres");
    aratio::engine::Amplification a;
    {
        py::gil_scoped_release unlocked;
        a = aratio::engine::amplification({v1, interval1}, {v2, interval2}, c, bandwidth, taper);
    }
    const std::size_t rows = c.size();
    return py::make_tuple(arrayOf(std::move(a.spectrum1), rows, 3, false), arrayOf(std::move(a.spectrum2), rows, 3, false),
                          arrayOf(std::move(a.ratio), rows, 3, false));
}

// The lognormal statistics of curves (k x centres x columns), and each
// column's peak of the median within [fmin, fmax].
py::dict stackCurves(const Floats& frequency, const Floats& curves, double fmin, double fmax) {
    const std::vector<double> f = vectorOf(frequency, "frequency");
    if (curves.ndim() != 3 || static_cast<std::size_t>(curves.shape(1)) != f.size()) {
        throw py::value_error("curves must be an array of curves x frequencies x columns");
    }
    const auto k = static_cast<std::size_t>(curves.shape(0));
    const auto columns = static_cast<std::size_t>(curves.shape(2));
    const std::size_t points = f.size() * columns;
    const std::vector<double> all(curves.data(), curves.data() + curves.size());
    std::vector<double> median;
    std::vector<double> sigma;
    std::vector<std::optional<aratio::engine::Peak>> peaks(columns);
    std::vector<std::vector<std::optional<aratio::engine::Peak>>> windowPeaks(columns);
    std::int64_t skipped = 0;
    {
        py::gil_scoped_release unlocked;
        aratio::engine::LognormalStack stack(points);
        std::vector<double> column(f.size());
        for (std::size_t i = 0; i < k; ++i) {
            const std::span<const double> curve(all.data() + i * points, points);
            stack.add(curve);
            for (std::size_t j = 0; j < columns; ++j) {
                for (std::size_t r = 0; r < f.size(); ++r) column[r] = curve[r * columns + j];
                windowPeaks[j].push_back(aratio::engine::findPeak(f, column, fmin, fmax));
            }
        }
        median = stack.median();
        sigma = stack.sigmaLn();
        skipped = stack.skipped();
        for (std::size_t j = 0; j < columns; ++j) {
            for (std::size_t r = 0; r < f.size(); ++r) column[r] = median[r * columns + j];
            peaks[j] = aratio::engine::findPeak(f, column, fmin, fmax);
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    py::list f0;
    py::list a0;
    py::list f0Windows;
    py::list f0Sigma;
    for (std::size_t j = 0; j < columns; ++j) {
        f0.append(peaks[j] ? py::cast(peaks[j]->f0) : py::none());
        a0.append(peaks[j] ? py::cast(peaks[j]->a0) : py::none());
        aratio::engine::LognormalStack spread(1);
        for (const auto& p : windowPeaks[j]) spread.add(std::vector<double>{p ? p->f0 : nan});
        f0Windows.append(spread.counts()[0] > 0 ? py::cast(spread.median()[0]) : py::none());
        f0Sigma.append(spread.counts()[0] > 1 ? py::cast(spread.sigmaLn()[0]) : py::none());
    }
    py::dict result;
    result["median"] = arrayOf(std::move(median), f.size(), columns, false);
    result["sigma_ln"] = arrayOf(std::move(sigma), f.size(), columns, false);
    result["f0"] = f0;
    result["a0"] = a0;
    result["f0_windows"] = f0Windows;
    result["f0_sigma_ln"] = f0Sigma;
    result["n"] = k;
    result["skipped"] = skipped;
    return result;
}

py::bytes ratioTable(const Floats& values1, double interval1, const Floats& values2, double interval2) {
    const std::vector<double> v1 = threeColumns(values1);
    const std::vector<double> v2 = threeColumns(values2);
    std::string text;
    {
        py::gil_scoped_release unlocked;
        text = aratio::engine::ratioTableText(v1, interval1, v2, interval2);
    }
    return py::bytes(text);
}

std::string readBack(int fd) {
    std::string text;
    char buffer[8192];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
}

// A file of the run's own for a standard stream: in memory where the system
// offers that (no file system to touch, a run after another), else in /tmp,
// gone from the directory as soon as it is made.
int scratchFile() {
#if defined(__linux__)
    const int memory = ::memfd_create("aratio-run", MFD_CLOEXEC);
    if (memory >= 0) return memory;
#endif
    char name[] = "/tmp/aratio-run-XXXXXX";
    const int fd = ::mkostemp(name, O_CLOEXEC);
    if (fd < 0) throw std::runtime_error(std::string("cannot make a scratch file: ") + std::strerror(errno));
    ::unlink(name);
    return fd;
}

// One group of the transcript's figures, each under its name, where the run
// wrote that group's record; a run that stopped before it has none of them.
struct Figure {
    const char* name;
    py::object value;
};

void putFigures(py::dict& result, bool written, std::initializer_list<Figure> figures) {
    if (!written) return;
    for (const Figure& figure : figures) result[figure.name] = figure.value;
}

// Exactly the aratio run with `-- FILE1 FILE2` as arguments, in `directory`.
py::dict runPair(const std::string& file1, const std::string& file2, const std::string& directory, bool records,
                 bool spectra) {
    const int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) throw py::value_error("cannot use the directory " + directory + ": " + std::strerror(errno));
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = scratchFile();
    const int err = scratchFile();
    // After "--" a name is a name whatever it begins with, as a user would
    // type it to run the tool on that file.
    const char* const arguments[] = {"--", file1.c_str(), file2.c_str()};
    py::dict result;
    {
        aratio::RunOutcome outcome;
        std::string transcript;
        std::string report;
        std::string refusal;
        std::optional<int> answered;
        // The rows the run read (n x 3 each), where it wrote its table and they are asked for,
        // and the moduli of its transforms of them at the table's rows (nom x 3 each).  Asked
        // for the spectra alone, the rows still come back where a modulus is not finite (a
        // sample that is not finite makes every one so), so that the caller refuses the
        // records as it would refuse them given the rows.
        std::vector<double> values[2];
        std::vector<double> moduli[2];
        std::vector<double> frequency;
        {
            py::gil_scoped_release unlocked;
            const aratio::CommandLine commandLine = aratio::parseCommandLine(arguments);
            const aratio::StandardHandles handles{.input = in, .output = out, .error = err};
            answered = aratio::answerCommandLine(aratio::realSystemCalls(), handles, commandLine);
            if (!answered) {
                aratio::Run run(aratio::realSystemCalls(), handles, dir);
                const auto keep = [&](const aratio::RunData& d, const std::int32_t (&counts)[2]) {
                    const aratio::RealSeries* series[2][3] = {{&d.xr1, &d.xr2, &d.xr3}, {&d.yr1, &d.yr2, &d.yr3}};
                    for (int r = 0; r < 2; ++r) {
                        values[r].resize(static_cast<std::size_t>(counts[r]) * 3);
                        for (std::int32_t i = 1; i <= counts[r]; ++i) {
                            for (int k = 0; k < 3; ++k) {
                                values[r][static_cast<std::size_t>(i - 1) * 3 + static_cast<std::size_t>(k)] =
                                    (*series[r][k])(i);
                            }
                        }
                    }
                };
                // The spectra the run divided are those of the records untapered: their
                // moduli are the amplitude spectra, with no transform done again.
                const auto keepSpectra = [&](const aratio::RunData& d, const aratio::TranscriptFigures& f) {
                    if (!f.axisWritten) return true;
                    const aratio::ComplexSeries* series[2][3] = {{&d.fx1, &d.fx2, &d.fx3}, {&d.fy1, &d.fy2, &d.fy3}};
                    const auto rows = static_cast<std::size_t>(f.nom);
                    frequency.resize(rows);
                    for (std::int32_t i = 1; i <= f.nom; ++i) {
                        frequency[static_cast<std::size_t>(i - 1)] = aratio::rowFrequency(i, f.dom);
                    }
                    bool finite = true;
                    for (int r = 0; r < 2; ++r) {
                        moduli[r].resize(rows * 3);
                        for (std::size_t k = 0; k < 3; ++k) {
                            aratio::engine::spectrumModuli(series[r][k]->data(), rows, moduli[r].data() + k, 3);
                        }
                        for (const double m : moduli[r]) finite &= std::isfinite(m);
                    }
                    return finite;
                };
                outcome = run.execute(commandLine, [&](const aratio::RunData& d, const aratio::RunOutcome& sofar) {
                    if (!records && !spectra) return;
                    const std::int32_t counts[2] = {sofar.transcript.nt1, sofar.transcript.nt2};
                    if (!keepSpectra(d, sofar.transcript) || records) keep(d, counts);
                });
            }
            transcript = readBack(out);
            report = readBack(err);
        }
        for (const int fd : {dir, in, out, err}) ::close(fd);
        const aratio::TranscriptFigures& f = outcome.transcript;
        result["status"] = answered ? *answered : outcome.status;
        result["transcript"] = py::bytes(transcript);
        result["error_report"] = py::bytes(report);
        result["table_written"] = outcome.tableWritten;
        if ((records || spectra) && outcome.tableWritten) {
            if (!values[0].empty() || !values[1].empty()) {
                const std::size_t n1 = values[0].size() / 3;
                const std::size_t n2 = values[1].size() / 3;
                result["values1"] = arrayOf(std::move(values[0]), n1, 3, false);
                result["values2"] = arrayOf(std::move(values[1]), n2, 3, false);
            }
            if (!frequency.empty()) {
                result["spectra"] = RunSpectra{std::move(frequency), std::move(moduli[0]), std::move(moduli[1])};
            }
        }
        putFigures(result, f.countsWritten,
                   {{"nt1", py::cast(f.nt1)}, {"dt1", py::cast(f.dt1)}, {"nt2", py::cast(f.nt2)}, {"dt2", py::cast(f.dt2)}});
        putFigures(result, f.lengthWritten, {{"if1", py::cast(f.if1)}, {"nf", py::cast(f.nf)}});
        putFigures(result, f.axisWritten,
                   {{"dur", py::cast(f.dur)},
                    {"dom", py::cast(f.dom)},
                    {"nom", py::cast(f.nom)},
                    {"eom", py::cast(f.eom)},
                    {"highest_frequency", py::cast(f.highestFrequency)}});
    }
    return result;
}

// Seconds since 1970 UTC of a time in nanoseconds: whole seconds and the
// fraction apart, since the nanoseconds as one double would already be
// rounded (to 256 ns today), and 0.25 s would come back as 0.2499998.
double secondsOfNs(std::int64_t ns) {
    constexpr std::int64_t perSecond = 1000000000;
    std::int64_t seconds = ns / perSecond;
    std::int64_t rest = ns % perSecond;
    if (rest < 0) {
        rest += perSecond;
        --seconds;
    }
    return static_cast<double>(seconds) + static_cast<double>(rest) / 1e9;
}

// Seconds since 1970 UTC of a time as the converter writes it, or None.
py::object secondsOfUtc(std::string_view text) {
    const std::optional<std::int64_t> ns = aratio::convert::parseUtc(text);
    if (!ns) return py::none();
    return py::float_(secondsOfNs(*ns));
}

// A waveform file as the tool reads it: its four header items (bytes), its
// rows (n x 4: time, NS, EW, UD) and the start the second item gives, where
// it is a UTC time.
py::tuple readWaveform(const std::string& path) {
    aratio::WaveformFileContents contents;
    {
        py::gil_scoped_release unlocked;
        // The tool takes a name of up to 90 bytes; a longer path is read from
        // its directory, by the last part of its name.
        if (path.size() <= static_cast<std::size_t>(aratio::nameLength) && !path.empty() && path.back() != ' ') {
            contents = aratio::readWaveformFile(aratio::realSystemCalls(), AT_FDCWD, path);
        } else {
            const std::size_t slash = path.rfind('/');
            const std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
            const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
            const int dir = ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
            if (dir < 0) throw aratio::WaveformRefused(directory + ": " + std::generic_category().message(errno));
            try {
                contents = aratio::readWaveformFile(aratio::realSystemCalls(), dir, name);
            } catch (...) {
                ::close(dir);
                throw;
            }
            ::close(dir);
        }
    }
    py::list header;
    for (const std::string& item : contents.header) header.append(py::bytes(item));
    const std::size_t rows = contents.rows.size() / 4;
    return py::make_tuple(header, arrayOf(std::move(contents.rows), rows, 4, false), secondsOfUtc(contents.header[1]));
}

// What aratio-convert would write for this command line (its options and
// files, without -o), in memory and of any length: the same parsing of the
// options, the same reading, choice, checks and window, with a refusal of
// the command line or of the recording raised as its ConversionError.
// The converter's command line (its options and files, without -o), its
// inputs opened: a refusal of the command line is the converter's
// ConversionError.
struct OpenedConversion {
    std::vector<aratio::convert::ConversionInput> inputs;
    aratio::convert::ConversionRequest request;
};

aratio::convert::ConvertCommandLine conversionLine(const std::vector<std::string>& arguments) {
    std::vector<const char*> argv{"-o", "-"};
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    aratio::convert::ConvertCommandLine line = aratio::convert::parseConvertCommandLine(argv);
    if (line.action == aratio::convert::ConvertAction::Refuse) {
        constexpr std::string_view program = "aratio-convert: ";
        std::string message = line.message;
        if (message.starts_with(program)) message.erase(0, program.size());
        throw aratio::convert::ConversionError("", message);
    }
    if (line.action != aratio::convert::ConvertAction::Convert) throw std::invalid_argument("not a conversion");
    return line;
}

aratio::convert::ConversionRequest requestOf(const aratio::convert::ConvertCommandLine& line) {
    aratio::convert::ConversionRequest request{line.format, line.selection, line.window, line.scale, line.unit};
    request.anyLength = true;
    return request;
}

OpenedConversion openConversion(const std::vector<std::string>& arguments) {
    const aratio::convert::ConvertCommandLine line = conversionLine(arguments);
    OpenedConversion opened;
    for (const std::string& name : line.inputs) {
        opened.inputs.push_back(aratio::convert::InputFile::open(aratio::realSystemCalls(), name));
    }
    opened.request = requestOf(line);
    return opened;
}

// The common span of the recording the command line names, without decoding
// a sample: {interval, start (seconds since 1970 UTC, or None), samples}.
py::dict recordingSpan(const std::vector<std::string>& arguments) {
    aratio::convert::CommonSpan span;
    {
        py::gil_scoped_release unlocked;
        const OpenedConversion opened = openConversion(arguments);
        span = aratio::convert::recordingSpan(opened.inputs, opened.request);
    }
    py::dict result;
    result["interval"] = span.interval;
    result["start"] = span.hasStart ? py::object(py::float_(secondsOfNs(span.startNs))) : py::object(py::none());
    result["start_ns"] = span.hasStart ? py::object(py::int_(span.startNs)) : py::object(py::none());
    result["samples"] = span.samples;
    return result;
}

py::dict recordingDict(const aratio::convert::Waveform& waveform, const std::string& header) {
    const std::size_t rows = waveform.values[0].size();
    std::vector<double> values(rows * 3);
    for (std::size_t k = 0; k < 3; ++k) {
        for (std::size_t i = 0; i < rows; ++i) values[i * 3 + k] = waveform.values[k][i];
    }
    py::dict result;
    result["values"] = arrayOf(std::move(values), rows, 3, false);
    result["interval"] = waveform.interval;
    result["start"] = waveform.hasStart ? py::object(py::float_(secondsOfNs(waveform.startNs))) : py::object(py::none());
    result["header"] = py::bytes(header);
    return result;
}

// With `text`, also the waveform file's text aratio-convert would write.
py::dict convertToRecording(const std::vector<std::string>& arguments, bool text) {
    aratio::convert::Waveform waveform;
    std::string header;
    std::string file;
    {
        py::gil_scoped_release unlocked;
        const OpenedConversion opened = openConversion(arguments);
        waveform = aratio::convert::convertWaveform(opened.inputs, opened.request);
        header = aratio::convert::waveformHeaderLine(waveform);
        if (text) file = aratio::convert::waveformText(waveform);
    }
    py::dict result = recordingDict(waveform, header);
    if (text) result["text"] = py::bytes(file);
    return result;
}

// A recording opened once for many windows of it: its inputs opened and
// their records indexed once, then each window converted as aratio-convert
// converts it with --start and --length, decoding that window's samples
// only.  Indexing a day of 512-byte records reads every record's header, and
// costs more than a block of windows; a survey row reads its recording a
// block at a time.  One thread at a time.
class OpenedRecording {
public:
    OpenedRecording(std::vector<std::string> options, std::vector<std::string> files)
        : options_(std::move(options)), files_(std::move(files)) {
        py::gil_scoped_release unlocked;
        const OpenedConversion opened = openConversion(arguments({}));
        traces_ = aratio::convert::readInputs(opened.inputs, opened.request.format);
    }

    // The window of `length` samples from `start` (seconds, as --start reads them).
    py::dict window(const std::string& start, std::int64_t length) const {
        aratio::convert::Waveform waveform;
        std::string header;
        {
            py::gil_scoped_release unlocked;
            const aratio::convert::ConversionRequest request =
                requestOf(conversionLine(arguments({"--start", start, "--length", std::to_string(length)})));
            waveform = aratio::convert::convertTracesToWaveform(traces_, request);
            header = aratio::convert::waveformHeaderLine(waveform);
        }
        return recordingDict(waveform, header);
    }

private:
    std::vector<std::string> arguments(std::vector<std::string> window) const {
        std::vector<std::string> all = options_;
        all.insert(all.end(), window.begin(), window.end());
        all.emplace_back("--");
        all.insert(all.end(), files_.begin(), files_.end());
        return all;
    }

    std::vector<std::string> options_;
    std::vector<std::string> files_;
    std::vector<std::vector<aratio::convert::Trace>> traces_;
};

// ---- For the companions' estimator: a smoother kept for many spectra of
// the same frequencies, lognormal stacks in running sums, and the one peak
// of any curve.  The companions stack any number of tables through these
// with memory that does not grow with the tables.

// The engine's smoother, made once for tables that share their frequencies;
// read-only after that, so threads may smooth with it at once.
class Smoother {
public:
    Smoother(const Floats& frequency, const Floats& centres, double bandwidth, bool keepWeights)
        : Smoother(vectorOf(frequency, "frequency"), vectorOf(centres, "centres"), bandwidth, keepWeights) {}

    // At a run's frequencies and the suite's default centres.
    static Smoother forSpectra(const RunSpectra& spectra, double bandwidth, bool keepWeights) {
        return Smoother(spectra.frequency, aratio::engine::defaultCentres(), bandwidth, keepWeights);
    }

    Floats smooth(const Floats& values) const {
        if (values.ndim() != 1 && values.ndim() != 2) throw py::value_error("values must have one or two dimensions");
        const auto rows = static_cast<std::size_t>(values.shape(0));
        const std::size_t columns = values.ndim() == 2 ? static_cast<std::size_t>(values.shape(1)) : 1;
        if (rows != smoother_->rows()) throw py::value_error("values must have one row per frequency");
        // The array is the caller's, alive for the call; its data are read in place.
        const std::span<const double> v(values.data(), static_cast<std::size_t>(values.size()));
        std::vector<double> smoothed;
        {
            py::gil_scoped_release unlocked;
            smoothed = smoother_->smooth(v, columns);
        }
        return arrayOf(std::move(smoothed), centres_.size(), columns, values.ndim() == 1);
    }

    std::size_t rows() const { return smoother_->rows(); }
    bool sameFrequency(const RunSpectra& spectra) const { return spectra.frequency == frequency_; }
    const aratio::engine::KonnoOhmachi& engine() const { return *smoother_; }
    const std::vector<double>& centres() const { return centres_; }

private:
    Smoother(std::vector<double> frequency, std::vector<double> centres, double bandwidth, bool keepWeights)
        : frequency_(std::move(frequency)), centres_(std::move(centres)) {
        // Keeping the weights evaluates them all, which takes a while.
        py::gil_scoped_release unlocked;
        smoother_ = std::make_unique<aratio::engine::KonnoOhmachi>(frequency_, centres_, bandwidth, keepWeights);
    }

    std::vector<double> frequency_;
    std::vector<double> centres_;
    std::unique_ptr<const aratio::engine::KonnoOhmachi> smoother_;
};

// The amplification of pairs whose spectra lie side by side (rows x 6 a
// pair, at the smoother's frequencies), smoothed where they lie: each
// pair's (spectrum1, spectrum2, ratio).
py::list amplificationsSideBySide(const Smoother& smoother, const Floats& moduli) {
    if (moduli.ndim() != 2 || moduli.shape(1) % 6 != 0) {
        throw py::value_error("spectra side by side are rows of six columns a pair");
    }
    const auto pairs = static_cast<std::size_t>(moduli.shape(1) / 6);
    // The array is the caller's, alive for the call; its data are read in place.
    const std::span<const double> side(moduli.data(), static_cast<std::size_t>(moduli.size()));
    std::vector<aratio::engine::Amplification> made;
    {
        py::gil_scoped_release unlocked;
        made = aratio::engine::amplificationsSideBySide(smoother.engine(), smoother.centres(), side, pairs);
    }
    py::list result;
    const std::size_t n = smoother.centres().size();
    for (aratio::engine::Amplification& a : made) {
        result.append(py::make_tuple(arrayOf(std::move(a.spectrum1), n, 3, false),
                                     arrayOf(std::move(a.spectrum2), n, 3, false), arrayOf(std::move(a.ratio), n, 3, false)));
    }
    return result;
}

// What a survey keeps of each pair of runs' spectra: the text of its
// amplification file under `header`, and each component's peak frequency
// in the pair's band, found in the values as the file shows them (so that
// its reader finds the same), None where there is none.  The pairs are
// (spectra, fmin, fmax), smoothed together; no array is made for Python.
py::list amplifySpectra(const Smoother& smoother, const std::vector<std::tuple<const RunSpectra*, double, double>>& pairs,
                        const std::string& header) {
    std::vector<aratio::engine::SpectraOfPair> spectra;
    for (const auto& pair : pairs) {
        const RunSpectra* run = std::get<0>(pair);
        if (run == nullptr) throw py::value_error("a pair's spectra are a run's, not None");
        spectra.push_back({run->moduli1, run->moduli2});
    }
    std::vector<std::pair<std::string, std::array<std::optional<double>, 3>>> made(pairs.size());
    {
        py::gil_scoped_release unlocked;
        const std::vector<aratio::engine::Amplification> amplified =
            aratio::engine::amplificationsOfSpectra(smoother.engine(), smoother.centres(), spectra);
        const std::size_t n = smoother.centres().size();
        std::vector<double> frequency(n);
        std::vector<double> ratio(n);
        for (std::size_t p = 0; p < pairs.size(); ++p) {
            const aratio::engine::Amplification& a = amplified[p];
            aratio::engine::AmplificationText text =
                aratio::engine::amplificationText(header, a.frequency, a.spectrum1, a.spectrum2, a.ratio);
            constexpr std::size_t fields = 10;
            for (std::size_t c = 0; c < n; ++c) frequency[c] = text.shown[c * fields];
            for (std::size_t k = 0; k < 3; ++k) {
                for (std::size_t c = 0; c < n; ++c) ratio[c] = text.shown[c * fields + 7 + k];
                const auto peak = aratio::engine::findPeak(frequency, ratio, std::get<1>(pairs[p]), std::get<2>(pairs[p]));
                if (peak) made[p].second[k] = peak->f0;
            }
            made[p].first = std::move(text.text);
        }
    }
    py::list result;
    for (const auto& [text, peaks] : made) {
        result.append(py::make_tuple(py::bytes(text), py::make_tuple(peaks[0], peaks[1], peaks[2])));
    }
    return result;
}

// A lognormal stack of curves of any shape (taken flat), one curve added at
// a time.  Adding changes the sums, so a lock keeps threads that share one
// stack from adding at once.
class RunningStack {
public:
    explicit RunningStack(std::size_t points) : stack_(points) {}

    void add(const Floats& curve) {
        const std::vector<double> values(curve.data(), curve.data() + curve.size());
        py::gil_scoped_release unlocked;
        const std::lock_guard<std::mutex> held(lock_);
        stack_.add(values);
    }

    std::size_t curves() const {
        const std::lock_guard<std::mutex> held(lock_);
        return stack_.curves();
    }
    std::int64_t skipped() const {
        const std::lock_guard<std::mutex> held(lock_);
        return stack_.skipped();
    }
    py::array_t<std::int64_t> counts() const {
        std::vector<std::int64_t> counts;
        {
            const std::lock_guard<std::mutex> held(lock_);
            counts = stack_.counts();
        }
        py::array_t<std::int64_t> result(static_cast<py::ssize_t>(counts.size()));
        std::copy(counts.begin(), counts.end(), result.mutable_data());
        return result;
    }
    Floats median() const {
        std::vector<double> values;
        {
            const std::lock_guard<std::mutex> held(lock_);
            values = stack_.median();
        }
        const std::size_t n = values.size();
        return arrayOf(std::move(values), n, 1, true);
    }
    Floats sigmaLn() const {
        std::vector<double> values;
        {
            const std::lock_guard<std::mutex> held(lock_);
            values = stack_.sigmaLn();
        }
        const std::size_t n = values.size();
        return arrayOf(std::move(values), n, 1, true);
    }

private:
    mutable std::mutex lock_;
    aratio::engine::LognormalStack stack_;
};

std::optional<py::tuple> peakOf(const Floats& frequency, const Floats& values, double fmin, double fmax) {
    const std::vector<double> f = vectorOf(frequency, "frequency");
    const std::vector<double> v = vectorOf(values, "values");
    if (v.size() != f.size()) throw py::value_error("values must have one value per frequency");
    std::optional<aratio::engine::Peak> peak;
    {
        py::gil_scoped_release unlocked;
        peak = aratio::engine::findPeak(f, v, fmin, fmax);
    }
    if (!peak) return std::nullopt;
    return py::make_tuple(peak->f0, peak->a0);
}

void defineEstimatorBindings(py::module_& m) {
    py::class_<Smoother>(m, "Smoother",
                         "Konno-Ohmachi smoothing at fixed centres for every table of the same frequencies; with "
                         "keep_weights the weights are evaluated once, when it is made, and kept (8 bytes a centre "
                         "and a frequency).")
        .def(py::init<const Floats&, const Floats&, double, bool>(), py::arg("frequency"), py::arg("centres"),
             py::arg("bandwidth") = 40.0, py::arg("keep_weights") = false)
        .def_static("for_spectra", &Smoother::forSpectra, py::arg("spectra"), py::arg("bandwidth") = 40.0,
                    py::arg("keep_weights") = false, "A smoother at a run's frequencies and the default centres.")
        .def("smooth", &Smoother::smooth, py::arg("values"),
             "The values (one row per frequency) smoothed at the centres, one row per centre.")
        .def("same_frequency", &Smoother::sameFrequency, py::arg("spectra"),
             "Whether the run's spectra are at exactly this smoother's frequencies.")
        .def_property_readonly("rows", &Smoother::rows);
    m.def("amplifications_side_by_side", &amplificationsSideBySide, py::arg("smoother"), py::arg("moduli"),
          "(spectrum1, spectrum2, ratio) of each pair of amplitude spectra side by side at the smoother's "
          "frequencies (rows x 6 a pair: the first record's three columns, then the second's), all smoothed in "
          "one pass where they lie.");
    m.def("amplify_spectra", &amplifySpectra, py::arg("smoother"), py::arg("pairs"), py::arg("header"),
          "(text, peaks) of each pair (spectra, fmin, fmax) of runs' spectra: its amplification file's text under "
          "HEADER and each component's peak frequency in [fmin, fmax] of the values as shown (None: none).");
    m.def("default_centres", [] {
        std::vector<double> centres = aratio::engine::defaultCentres();
        const std::size_t n = centres.size();
        return arrayOf(std::move(centres), n, 1, true);
    }, "The centres of the suite's amplification files: 200 from 0.1 to 50 Hz, spaced logarithmically.");
    py::class_<RunSpectra>(m, "RunSpectra",
                           "The amplitude spectra of a run's two records at its table's frequencies, kept in the "
                           "engine.")
        .def(py::init([](const Floats& frequency, const Floats& moduli1, const Floats& moduli2) {
                 RunSpectra made{vectorOf(frequency, "frequency"), threeColumns(moduli1), threeColumns(moduli2)};
                 if (made.moduli1.size() != made.rows() * 3 || made.moduli2.size() != made.rows() * 3) {
                     throw py::value_error("the moduli must have one row per frequency");
                 }
                 return made;
             }),
             py::arg("frequency"), py::arg("moduli1"), py::arg("moduli2"),
             "Spectra as a run keeps them, from arrays (rows; rows x 3 each).")
        .def_property_readonly("rows", &RunSpectra::rows)
        .def_property_readonly("step", &RunSpectra::step)
        .def_property_readonly("last", &RunSpectra::last)
        .def("arrays", &RunSpectra::arrays, "(frequency, moduli1, moduli2) as arrays (rows; rows x 3 each).");
    py::class_<RunningStack>(m, "LognormalStack",
                             "Lognormal statistics of curves added one at a time, in running sums.")
        .def(py::init<std::size_t>(), py::arg("points"))
        .def("add", &RunningStack::add, py::arg("curve"),
             "Adds a curve of `points` values; values that are not positive and finite are skipped and counted.")
        .def_property_readonly("curves", &RunningStack::curves)
        .def_property_readonly("skipped", &RunningStack::skipped)
        .def("counts", &RunningStack::counts, "How many values took part at each point.")
        .def("median", &RunningStack::median, "exp(mean ln x) at each point; NaN where no value took part.")
        .def("sigma_ln", &RunningStack::sigmaLn, "The standard deviation of ln x (n - 1); NaN below two values.");
    m.def("find_peak", &peakOf, py::arg("frequency"), py::arg("values"), py::arg("fmin"), py::arg("fmax"),
          "(f0, a0) of the curve's one peak within [fmin, fmax], or None where it has none.");
}
// ---- End of the estimator's bindings.

// Single-station H/V: the peaks of many curves and the lognormal statistics
// of many curves (or of many numbers, one point each), by the engine's one
// definition of a peak and its one lognormal stack.

// (f0, a0) of each row of `curves` (curves x frequencies) within [fmin,
// fmax]; NaN for a curve without a peak.
py::tuple curvePeaks(const Floats& frequency, const Floats& curves, double fmin, double fmax) {
    const std::vector<double> f = vectorOf(frequency, "frequency");
    if (curves.ndim() != 2 || static_cast<std::size_t>(curves.shape(1)) != f.size()) {
        throw py::value_error("curves must be an array of curves x frequencies");
    }
    const auto k = static_cast<std::size_t>(curves.shape(0));
    const std::vector<double> all(curves.data(), curves.data() + curves.size());
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::vector<double> f0(k, nan);
    std::vector<double> a0(k, nan);
    {
        py::gil_scoped_release unlocked;
        for (std::size_t i = 0; i < k; ++i) {
            const std::span<const double> curve(all.data() + i * f.size(), f.size());
            if (const auto peak = aratio::engine::findPeak(f, curve, fmin, fmax)) {
                f0[i] = peak->f0;
                a0[i] = peak->a0;
            }
        }
    }
    return py::make_tuple(arrayOf(std::move(f0), k, 1, true), arrayOf(std::move(a0), k, 1, true));
}

// (median, sigma_ln, counts) over the rows of `curves` (curves x points): a
// value that is not a positive finite number takes no part at its point.
py::tuple lognormalStack(const Floats& curves) {
    if (curves.ndim() != 2) throw py::value_error("curves must be an array of curves x points");
    const auto k = static_cast<std::size_t>(curves.shape(0));
    const auto points = static_cast<std::size_t>(curves.shape(1));
    const std::vector<double> all(curves.data(), curves.data() + curves.size());
    std::vector<double> median;
    std::vector<double> sigma;
    std::vector<double> counts(points);
    {
        py::gil_scoped_release unlocked;
        aratio::engine::LognormalStack stack(points);
        for (std::size_t i = 0; i < k; ++i) stack.add(std::span<const double>(all.data() + i * points, points));
        median = stack.median();
        sigma = stack.sigmaLn();
        for (std::size_t p = 0; p < points; ++p) counts[p] = static_cast<double>(stack.counts()[p]);
    }
    return py::make_tuple(arrayOf(std::move(median), points, 1, true), arrayOf(std::move(sigma), points, 1, true),
                          arrayOf(std::move(counts), points, 1, true));
}

void addHvBindings(py::module_& m) {
    m.def("curve_peaks", &curvePeaks, py::arg("frequency"), py::arg("curves"), py::arg("fmin"), py::arg("fmax"),
          "(f0, a0) of each curve by the engine's definition of a peak, NaN where a curve has none.");
    m.def("lognormal_stack", &lognormalStack, py::arg("curves"),
          "(median, sigma_ln, counts) of curves x points, values that are not positive and finite left out.");
}

// The rows of plain comma-separated numbers, or None where the text is not
// plainly that (its reader then reads it and names what is wrong).
py::object plainCsvNumbers(const py::bytes& text, std::size_t width, std::size_t maxLine, std::size_t maxRows) {
    if (width == 0) throw py::value_error("a row holds at least one field");
    const std::string_view view(text);
    std::optional<std::vector<double>> values;
    {
        py::gil_scoped_release unlocked;
        values = aratio::engine::plainCsvNumbers(view, width, maxLine, maxRows);
    }
    if (!values) return py::none();
    const std::size_t rows = values->size() / width;
    return arrayOf(std::move(*values), rows, width, false);
}

// The amplification file's text and the values its fields show (centres x 10).
py::tuple amplificationText(const std::string& header, const Floats& frequency, const Floats& spectrum1,
                            const Floats& spectrum2, const Floats& ratio) {
    const auto whole = [](const Floats& a) { return std::span<const double>(a.data(), static_cast<std::size_t>(a.size())); };
    aratio::engine::AmplificationText made;
    {
        py::gil_scoped_release unlocked;
        made = aratio::engine::amplificationText(header, whole(frequency), whole(spectrum1), whole(spectrum2),
                                                 whole(ratio));
    }
    const std::size_t rows = static_cast<std::size_t>(frequency.size());
    return py::make_tuple(py::bytes(made.text), arrayOf(std::move(made.shown), rows, 10, false));
}

}  // namespace

PYBIND11_MODULE(_engine, m) {
    m.doc() = "The spectral engine of aratio and its core's run, compiled.";
    // The suite's version, the package's too (the build keeps the two the same): known here
    // without looking up the package's metadata, which takes a while at every start.
    m.attr("__version__") = ARATIO_VERSION;
    m.def("konno_ohmachi", &konnoOhmachi, py::arg("frequency"), py::arg("values"), py::arg("centres"),
          py::arg("bandwidth") = 40.0,
          "Konno-Ohmachi smoothing: exact weighted sums over the frequencies above 0, one row per centre.");
    m.def("amplitude_spectra", &amplitudeSpectra, py::arg("values"), py::arg("interval"), py::arg("taper") = 0.0,
          "(frequency, moduli): the amplitude spectra of n x 3 values through the core's transform; of records x n x 3 "
          "values, records of one length, the moduli side by side (rows x 3 records).");
    py::class_<SpectrumPlan>(m, "SpectrumPlan",
                             "What the amplitude spectra of records of SAMPLES rows at INTERVAL, tapered by TAPER, "
                             "share (window, frequencies, the transform's factors), made once.")
        .def(py::init<std::size_t, double, double>(), py::arg("samples"), py::arg("interval"), py::arg("taper") = 0.0)
        .def("spectra", &SpectrumPlan::spectra, py::arg("values"), "As amplitude_spectra, for records of this plan.");
    m.def("amplification", &amplification, py::arg("values1"), py::arg("interval1"), py::arg("values2"),
          py::arg("interval2"), py::arg("centres"), py::arg("bandwidth") = 40.0, py::arg("taper") = 0.0,
          "(spectrum1, spectrum2, ratio): each record's amplitude spectra smoothed, and their ratio.");
    m.def("plain_csv_numbers", &plainCsvNumbers, py::arg("text"), py::arg("width"), py::arg("max_line"),
          py::arg("max_rows"),
          "The rows (rows x width) of TEXT where it is plainly lines of WIDTH comma-separated decimal numbers or NaN, "
          "each ended by a line feed; None where it is anything else.");
    m.def("amplification_text", &amplificationText, py::arg("header"), py::arg("frequency"), py::arg("spectrum1"),
          py::arg("spectrum2"), py::arg("ratio"),
          "(text, shown): an amplification file's text under HEADER, each value as %.6g shows it (NaN where not "
          "finite), and the values its fields read back as, centres x 10.");
    m.def("stack_curves", &stackCurves, py::arg("frequency"), py::arg("curves"), py::arg("fmin"), py::arg("fmax"),
          "Lognormal statistics of curves and the peaks of their median and of each curve.");
    m.def("run_pair", &runPair, py::arg("file1"), py::arg("file2"), py::arg("directory"), py::arg("records") = false,
          py::arg("spectra") = false, "Exactly the aratio run with FILE1 FILE2 in DIRECTORY, as a dict of its outcome.");
    m.def("ratio_table", &ratioTable, py::arg("values1"), py::arg("interval1"), py::arg("values2"),
          py::arg("interval2"), "ARatio.csv of the two records, byte for byte as aratio writes it.");
    m.def("read_waveform", &readWaveform, py::arg("path"),
          "(header, rows): a waveform file read as aratio reads it, rows n x 4 of time, NS, EW, UD.");
    m.def("recording_span", &recordingSpan, py::arg("arguments"),
          "The common span of the recording of aratio-convert ARGUMENTS, as --info tells it: a dict of interval, "
          "start, start_ns and samples; no sample is decoded.");
    m.def("convert_to_recording", &convertToRecording, py::arg("arguments"), py::arg("text") = false,
          "What aratio-convert ARGUMENTS -o - would write, as a dict of values, interval, start and header, of any "
          "length; with text=True also the file's text. A failure to read an input raises ConversionIOError.");
    py::class_<OpenedRecording>(m, "OpenedRecording",
                                "A recording opened once (aratio-convert OPTIONS -- FILES, without --start and --length) "
                                "for many windows of it, each converted as with --start and --length.")
        .def(py::init<std::vector<std::string>, std::vector<std::string>>(), py::arg("options"), py::arg("files"))
        .def("window", &OpenedRecording::window, py::arg("start"), py::arg("length"),
             "The window as convert_to_recording gives it: a dict of values, interval, start and header.");
    defineEstimatorBindings(m);
    py::register_exception<std::invalid_argument>(m, "EngineError", PyExc_ValueError);
    // "FILE: what is wrong", the converter's refusal after its program name.
    static py::handle conversionError;
    conversionError = py::exception<aratio::convert::ConversionError>(m, "ConversionError", PyExc_ValueError).release();
    // A recording that could not be read (permission, a failing disk, a file
    // changed meanwhile) is no refusal of the recording: it is a
    // ConversionError and an OSError, with the system's errno where one was
    // given, so that a caller can tell the two apart.
    static py::handle conversionIOError;
    {
        py::tuple bases = py::make_tuple(conversionError, py::handle(PyExc_OSError));
        PyObject* type = PyErr_NewException("aratio_tools._engine.ConversionIOError", bases.ptr(), nullptr);
        if (type == nullptr) throw py::error_already_set();
        m.add_object("ConversionIOError", py::handle(type));
        conversionIOError = type;
    }
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const aratio::convert::ConversionError& e) {
            const std::string message = e.file().empty() ? e.what() : e.file() + ": " + e.what();
            if (!e.inputOutput()) {
                PyErr_SetString(conversionError.ptr(), message.c_str());
                return;
            }
            PyObject* error = PyObject_CallFunction(conversionIOError.ptr(), "s", message.c_str());
            if (error == nullptr) return;  // the failure to make it is the error raised
            if (e.systemError() != 0) {
                PyObject* number = PyLong_FromLong(e.systemError());
                if (number != nullptr) PyObject_SetAttrString(error, "errno", number);
                Py_XDECREF(number);
            }
            PyErr_SetObject(conversionIOError.ptr(), error);
            Py_DECREF(error);
        }
    });
    // One Python class for every refusal of the tool: a pair it would not
    // divide, a waveform file it would not read.  Kept as a bare handle,
    // owned by the module, so that nothing is released after the interpreter
    // has gone.
    static py::handle runError;
    runError = py::exception<aratio::engine::RatioRefused>(m, "RunError", PyExc_RuntimeError).release();
    py::register_exception_translator([](std::exception_ptr thrown) {
        try {
            if (thrown) std::rethrow_exception(thrown);
        } catch (const aratio::engine::RatioRefused& e) {
            PyErr_SetString(runError.ptr(), e.what());
        } catch (const aratio::WaveformRefused& e) {
            PyErr_SetString(runError.ptr(), e.what());
        }
    });
    addHvBindings(m);
}
