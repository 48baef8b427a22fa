#!/usr/bin/env python3
"""Writes the worked example: base.txt and site.txt, a synthetic pair whose
spectral ratio is a known site response.

base.txt holds 4096 rows at 100 samples per second: the time and three
components (NS, EW, UD) of seeded white Gaussian noise, as whole counts.
site.txt holds the same time column and each base component filtered
through the response of a single damped soil layer over a stiffer
half-space (vertically travelling waves):

    H(f) = 1 / (cos(k h) + i a sin(k h)),  k = 2 pi f / V*,  a = rho1 V* / (rho2 V2),
    V* = V (1 + i xi)

S waves for the horizontal components (resonance at f0 = Vs / (4 h) = 2.5 Hz,
peak near 1 / a = 4) and P waves for the vertical one (5 Hz).

The filter is applied circularly over exactly the 4096 samples: the discrete
Fourier transform of each base component is multiplied by H(f_k) at
f_k = k / (4096 dt), the conjugate at the mirrored bins keeping the result
real.  A real sequence's Nyquist bin is real, so there the modulus |H| is
used.  The discrete transform of site.txt is then H(f_k) times that of
base.txt up to the rounding of the written digits, so the ratio that aratio
computes, |FFT(site) / FFT(base)| over 4096 points, is |H(f_k)| at every row
of its table.  The base values are whole counts and so are written exactly;
the site values are written to 0.1 count, an error of at most 0.05 count on
values of some 10^5, which changes the ratio by less than 10^-6 wherever the
base spectrum is not tiny.

Needs numpy (Debian: python3-numpy).  Run from anywhere:

    python3 examples/make_example.py

The files are committed, so the example runs without Python; rerunning this
script with the same numpy gives the same files.
"""

import pathlib

try:
    import numpy as np
except ModuleNotFoundError as missing:
    # A python3 without numpy (pyenv first on PATH): name one that has it.
    from interpreter_check import exit_naming_an_interpreter

    exit_naming_an_interpreter(__file__, missing)

SAMPLES = 4096
DT = 0.01  # s
SEED = 20240613
BASE_RMS = 1.0e5  # counts

LAYER_THICKNESS = 20.0  # m
DAMPING = 0.01
LAYER_DENSITY = 1800.0  # kg/m^3
HALFSPACE_DENSITY = 2250.0
# (layer velocity, half-space velocity) in m/s
S_WAVES = (200.0, 640.0)  # f0 = 200 / (4 * 20) = 2.5 Hz, a = 0.25
P_WAVES = (400.0, 1280.0)  # f0 = 5 Hz, a = 0.25


def layer_response(f, layer_velocity, halfspace_velocity):
    """H(f) of a damped layer over an elastic half-space."""
    v = layer_velocity * (1.0 + 1j * DAMPING)
    kh = 2.0 * np.pi * f / v * LAYER_THICKNESS
    a = LAYER_DENSITY * v / (HALFSPACE_DENSITY * halfspace_velocity)
    return 1.0 / (np.cos(kh) + 1j * a * np.sin(kh))


def filter_circularly(x, response):
    """The real sequence whose DFT is response(f_k) times that of x."""
    spectrum = np.fft.rfft(x)
    f = np.fft.rfftfreq(len(x), DT)
    h = response(f)
    h[-1] = np.abs(h[-1])  # the Nyquist bin of a real sequence is real
    return np.fft.irfft(spectrum * h, n=len(x))


def write_waveform(path, times, columns, value_format):
    lines = ["time NS EW UD"]
    for row in zip(times, *columns):
        lines.append("%.2f " % row[0] + " ".join(value_format % v for v in row[1:]))
    path.write_text("\n".join(lines) + "\n")


def main():
    here = pathlib.Path(__file__).resolve().parent
    rng = np.random.default_rng(SEED)
    times = np.arange(SAMPLES) * DT
    base = [np.round(BASE_RMS * rng.standard_normal(SAMPLES)) for _ in range(3)]
    responses = [lambda f: layer_response(f, *S_WAVES)] * 2 + [lambda f: layer_response(f, *P_WAVES)]
    site = [filter_circularly(x, h) for x, h in zip(base, responses)]
    write_waveform(here / "base.txt", times, base, "%.0f")
    write_waveform(here / "site.txt", times, site, "%.1f")

    # Check what was written: the ratio of the written data against |H|.
    written_base = np.loadtxt(here / "base.txt", skiprows=1)
    written_site = np.loadtxt(here / "site.txt", skiprows=1)
    f = np.fft.rfftfreq(SAMPLES, DT)
    for c, response in enumerate(responses, start=1):
        b = np.fft.rfft(written_base[:, c])
        s = np.fft.rfft(written_site[:, c])
        expected = np.abs(response(f))
        relative = np.abs(np.abs(s / b) - expected) / expected
        peak = f[np.argmax(np.abs(s / b))]
        print("component %d: largest relative deviation from |H| %.2e, peak at %.4f Hz"
              % (c, relative.max(), peak))


if __name__ == "__main__":
    main()
