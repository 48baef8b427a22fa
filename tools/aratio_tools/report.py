"""The survey's report page: OUTDIR/report.html, one self-contained page over a batch's results.

It shows the survey's settings, a table of every pair (every column of the summary) and one of
the stacks, each sortable by any column and filtered by text, and a row's figure on click.
The page needs nothing but itself and the figures beside it: no network, no script or style
from elsewhere, an inline icon (a page opened from file:// would otherwise look for
favicon.ico and log its absence), so it works opened straight from the disk.
"""

from __future__ import annotations

import csv
import html
import io
import os
from collections.abc import Sequence

from aratio_tools.atomic_files import write_atomically

REPORT = "report.html"
STACKS = "stacks"
# A pair's or stack's figure, by preference: the amplification, then the raw ratios.
_FIGURES = ("amplification.png", "ARatio.png", "hv.png")

_ICON = (
    "data:image/svg+xml,"
    "%3Csvg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'%3E"
    "%3Cpath d='M1 12 Q5 12 7 3 Q9 12 15 12' fill='none' stroke='%23246' stroke-width='2'/%3E%3C/svg%3E"
)

_STYLE = """
body { font: 15px/1.4 system-ui, sans-serif; margin: 1.5em; color: #222; }
h1 { font-size: 1.5em; } h2 { font-size: 1.2em; margin-top: 1.6em; }
table { border-collapse: collapse; margin: .5em 0; }
th, td { border: 1px solid #ccc; padding: .25em .6em; text-align: left; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
thead th { background: #eef; cursor: pointer; user-select: none; white-space: nowrap; }
thead th[aria-sort=ascending]::after { content: " \\25B2"; }
thead th[aria-sort=descending]::after { content: " \\25BC"; }
tbody tr.with-figure { cursor: pointer; } tbody tr.with-figure:hover { background: #f4f4ff; }
input.filter { margin: .3em 0; padding: .2em .4em; width: 20em; }
#viewer { position: fixed; inset: 0; background: rgba(0,0,0,.6); display: none; align-items: center;
  justify-content: center; }
#viewer.open { display: flex; }
#viewer figure { background: #fff; padding: 1em; margin: 0; max-width: 95vw; max-height: 95vh; overflow: auto; }
#viewer img { max-width: 90vw; max-height: 80vh; display: block; }
"""

# Sorting compares numbers as numbers and text as text; empty cells go last either way.
_SCRIPT = """
"use strict";
function cellValue(row, column) { return row.cells[column].textContent.trim(); }
function compare(a, b) {
  if (a === "" || b === "") return (a === "") - (b === "");
  const x = Number(a), y = Number(b);
  if (!Number.isNaN(x) && !Number.isNaN(y)) return x - y;
  return a.localeCompare(b);
}
for (const table of document.querySelectorAll("table.results")) {
  const body = table.tBodies[0];
  const headers = Array.from(table.tHead.rows[0].cells);
  headers.forEach((header, column) => header.addEventListener("click", () => {
    const descending = header.getAttribute("aria-sort") === "ascending";
    headers.forEach(other => other.removeAttribute("aria-sort"));
    header.setAttribute("aria-sort", descending ? "descending" : "ascending");
    const rows = Array.from(body.rows);
    rows.sort((a, b) => {
      const x = cellValue(a, column), y = cellValue(b, column);
      if (x === "" || y === "") return compare(x, y);
      return descending ? compare(y, x) : compare(x, y);
    });
    body.append(...rows);
  }));
  const filter = document.getElementById(table.dataset.filter);
  filter.addEventListener("input", () => {
    const words = filter.value.toLowerCase().split(/\\s+/).filter(Boolean);
    for (const row of body.rows) {
      const text = row.textContent.toLowerCase();
      row.hidden = !words.every(word => text.includes(word));
    }
  });
  body.addEventListener("click", event => {
    const row = event.target.closest("tr");
    if (row && row.dataset.figure) show(row.dataset.figure, row.cells[0].textContent);
  });
}
const viewer = document.getElementById("viewer");
function show(source, title) {
  viewer.querySelector("img").src = source;
  viewer.querySelector("img").alt = "figure of " + title;
  viewer.querySelector("figcaption").textContent = title;
  viewer.classList.add("open");
}
viewer.addEventListener("click", () => viewer.classList.remove("open"));
document.addEventListener("keydown", event => { if (event.key === "Escape") viewer.classList.remove("open"); });
"""


def _is_number(text: str) -> bool:
    try:
        float(text)
    except ValueError:
        return False
    return True


def _figure(outdir: str, directory: str) -> str | None:
    """The figure of a pair or stack as a link relative to the page, or None."""
    for name in _FIGURES:
        if os.path.isfile(os.path.join(outdir, directory, name)):
            return "/".join((*directory.split(os.sep), name))
    return None


def _table(identifier: str, caption: str, header: Sequence[str], rows: Sequence[tuple[Sequence[str], str | None]]) -> str:
    lines = [
        f"<h2>{html.escape(caption)}</h2>",
        f'<input class="filter" id="{identifier}-filter" type="search" placeholder="Filter {identifier}" '
        f'aria-label="Filter {identifier}">',
        f'<table class="results" id="{identifier}" data-filter="{identifier}-filter">',
        "<thead><tr>" + "".join(f"<th>{html.escape(name)}</th>" for name in header) + "</tr></thead>",
        "<tbody>",
    ]
    for cells, figure in rows:
        attributes = f' class="with-figure" data-figure="{html.escape(figure)}"' if figure else ""
        row = "".join(
            f'<td class="number">{html.escape(cell)}</td>' if _is_number(cell) else f"<td>{html.escape(cell)}</td>"
            for cell in cells
        )
        lines.append(f"<tr{attributes}>{row}</tr>")
    lines += ["</tbody>", "</table>"]
    return "\n".join(lines)


def _read_csv(path: str) -> tuple[list[str], list[list[str]]]:
    with open(path, newline="", encoding="utf-8") as stream:
        rows = list(csv.reader(stream))
    if not rows:
        return [], []
    width = len(rows[0])
    return rows[0], [(row + [""] * width)[:width] for row in rows[1:] if row]


def _stack_rows(outdir: str) -> tuple[list[str], list[tuple[list[str], str | None]]]:
    """One row per stack file: its name, the most pairs at any frequency, and each component's peak."""
    directory = os.path.join(outdir, STACKS)
    names = sorted(name[:-4] for name in os.listdir(directory) if name.endswith(".csv")) if os.path.isdir(directory) else []
    header = ["stack", "pairs"]
    rows: list[tuple[list[str], str | None]] = []
    if not names:
        return header, rows
    # numpy and the engine only where there are stacks
    import numpy as np

    from aratio_tools.engine import find_peak

    components: list[str] = []
    for name in names:
        columns, data = _read_csv(os.path.join(directory, name + ".csv"))
        found = [column[: -len("_median")] for column in columns if column.endswith("_median")]
        if not components:
            components = found
            header += [f"{what}_{component}" for component in components for what in ("f0_hz", "a0")]
        frequency = [float(row[0]) for row in data]
        counts = [int(row[columns.index(f"{component}_n")] or 0) for component in found for row in data]
        # A pool of H/V rows (NAME-hv.csv, one median column) counts no pairs: its figure shows it.
        cells = [name, str(max(counts, default=0)) if found or "median" not in columns else ""]
        for component in components:
            if component not in found:
                cells += ["", ""]
                continue
            column = columns.index(f"{component}_median")
            median = [float(row[column]) if row[column] else float("nan") for row in data]
            peak = find_peak(np.array(frequency), np.array(median)) if frequency else None
            cells += ["", ""] if peak is None else [f"{peak[0]:.6g}", f"{peak[1]:.6g}"]
        rows.append((cells, _stack_figure(outdir, name)))
    return header, rows


def _stack_figure(outdir: str, name: str) -> str | None:
    return f"{STACKS}/{name}.png" if os.path.isfile(os.path.join(outdir, STACKS, name + ".png")) else None


_PEAK_COLUMNS = ("peak_hz_comp1", "peak_hz_comp2", "peak_hz_comp3")


def _with_amplitudes(outdir: str, header: list[str], data: list[list[str]]) -> tuple[list[str], list[list[str]]]:
    """The summary with each peak's A0 beside its f0: the pair's amplification at that frequency."""
    if not all(column in header for column in _PEAK_COLUMNS):
        return header, data
    from aratio_tools.amplification_file import AmplificationError, read_amplification

    where = [header.index(column) for column in _PEAK_COLUMNS]
    after = max(where) + 1
    rows = []
    for row in data:
        amplitudes = ["", "", ""]
        peaks = [row[index] for index in where]
        path = os.path.join(outdir, *row[0].split("/"), "amplification.csv")
        if any(peaks) and os.path.isfile(path):
            try:
                table = read_amplification(path)
            except (OSError, AmplificationError):
                table = None
            if table is not None and len(table.frequency):
                frequency, ratio = table.frequency, table.ratio
                for component, peak in enumerate(peaks):
                    if peak:
                        # The summary's f0 is one of the file's centres, written to six digits.
                        nearest = min(range(len(frequency)), key=lambda i: abs(float(frequency[i]) - float(peak)))
                        amplitudes[component] = f"{float(ratio[nearest, component]):.6g}"
        rows.append(row[:after] + amplitudes + row[after:])
    names = [f"a0_comp{k}" for k in (1, 2, 3)]
    return header[:after] + names + header[after:], rows


def _windows_used(outdir: str, name: str) -> str:
    """An H/V row's windows, "kept of all", from its hv-windows.csv; empty for other rows."""
    path = os.path.join(outdir, *name.split("/"), "hv-windows.csv")
    try:
        with open(path, newline="", encoding="ascii") as stream:
            statuses = [row[2] for row in csv.reader(stream) if len(row) > 2][1:]
    except (OSError, UnicodeDecodeError, csv.Error):
        return ""
    return f"{statuses.count('kept')} of {len(statuses)}" if statuses else ""


def _with_windows(outdir: str, header: list[str], data: list[list[str]]) -> tuple[list[str], list[list[str]]]:
    """The summary with the windows each H/V row used, after the outcome."""
    if "outcome" not in header:
        return header, data
    after = header.index("outcome") + 1
    rows = [row[:after] + [_windows_used(outdir, row[0])] + row[after:] for row in data]
    return header[:after] + ["windows_used"] + header[after:], rows


def report_html(outdir: str, summary: str, settings: Sequence[tuple[str, str]]) -> str:
    """The page's text from OUTDIR/SUMMARY and OUTDIR/stacks/."""
    header, data = _with_windows(outdir, *_with_amplitudes(outdir, *_read_csv(os.path.join(outdir, summary))))
    pair_rows = [(row, _figure(outdir, os.path.join(*row[0].split("/")))) for row in data if row and row[0]]
    stack_header, stack_rows = _stack_rows(outdir)
    out = io.StringIO()
    out.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n")
    out.write('<meta name="viewport" content="width=device-width, initial-scale=1">\n')
    out.write(f'<link rel="icon" href="{_ICON}">\n<title>aratio survey report</title>\n')
    out.write(f"<style>{_STYLE}</style>\n</head>\n<body>\n<h1>aratio survey report</h1>\n")
    out.write("<h2>Settings</h2>\n<table class=\"settings\">\n")
    for key, value in settings:
        out.write(f"<tr><th>{html.escape(key)}</th><td>{html.escape(value)}</td></tr>\n")
    out.write("</table>\n")
    out.write(f"<p>{len(pair_rows)} pairs, {len(stack_rows)} stacks. Click a column's heading to sort by it, "
              "a row to see its figure.</p>\n")
    out.write(_table("pairs", "Pairs", header, pair_rows) + "\n")
    if stack_rows:
        out.write(_table("stacks", "Stacks", stack_header, stack_rows) + "\n")
    out.write('<div id="viewer" role="dialog" aria-modal="true"><figure><img alt=""><figcaption></figcaption>'
              "</figure></div>\n")
    out.write(f"<script>{_SCRIPT}</script>\n</body>\n</html>\n")
    return out.getvalue()


def write_report(outdir: str, summary: str, settings: Sequence[tuple[str, str]]) -> str:
    """Write OUTDIR/report.html whole (or leave the old one); returns its path."""
    path = os.path.join(outdir, REPORT)
    write_atomically(path, report_html(outdir, summary, settings).encode("utf-8"))
    return path
