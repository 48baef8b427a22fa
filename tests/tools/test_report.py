"""The survey's report page, written by the installed aratio-batch and driven in a real browser.

The browser part needs Debian's chromium, chromium-driver and python3-selenium; where one is
missing those tests are skipped, never passed.
"""

import os
import re
import shutil

import numpy as np
import pytest

from conftest import run_command, write_waveform
from conftest import write_manifest as write_csv

DT = 0.01
CHROMEDRIVER = "/usr/bin/chromedriver"


def write_manifest(path, rows):
    return write_csv(path, ("name", "file1", "file2", "station"), rows)


@pytest.fixture
def survey(tmp_path, installed_bin):
    """A batch of four pairs (one refused) stacked by station, with its report."""
    if installed_bin is None:
        pytest.skip("ARATIO_BUILD_DIR does not name a build to install")
    data = tmp_path / "data"
    data.mkdir()
    rng = np.random.default_rng(3)
    for index, rows in enumerate([512, 512, 1024]):
        base = rng.normal(size=(rows, 3))
        f = np.fft.rfftfreq(rows, DT)
        response = 1 + (3 + index) * np.exp(-(((f - 6.0) / 1.0) ** 2))
        site = np.fft.irfft(np.fft.rfft(base, axis=0) * response[:, None], n=rows, axis=0)
        write_waveform(data / f"base{index}.txt", np.arange(rows) * DT, base)
        write_waveform(data / f"site{index}.txt", np.arange(rows) * DT, site)
    rows = [
        ("kumamoto-b", "data/base0.txt", "data/site0.txt", "KMM"),
        ("aso-a", "data/base1.txt", "data/site1.txt", "ASO"),
        ("kumamoto-a", "data/base2.txt", "data/site2.txt", "KMM"),
        ("oita", "data/base0.txt", "data/site2.txt", "OIT"),  # counts differ: no table, no figure
    ]
    manifest = write_manifest(tmp_path / "survey.csv", rows)
    outdir = tmp_path / "results"
    process = run_command(installed_bin, "aratio-batch", manifest, "-o", outdir, "--stack-by", "station", "--report")
    assert process.returncode == 1, process.stderr  # one pair has no table
    return outdir


def test_the_page_stands_alone_and_lists_every_pair_and_stack(survey):
    page = (survey / "report.html").read_text(encoding="utf-8")
    # Nothing is fetched from elsewhere: every link is the page's own, a figure beside it or inline.
    for link in re.findall(r'(?:src|href)="([^"]*)"', page):
        assert link.startswith("data:") or not re.match(r"[a-z]+:|//|/", link), link
    for name in ("kumamoto-b", "aso-a", "kumamoto-a", "oita", "KMM", "ASO"):
        assert f">{name}<" in page
    for figure in re.findall(r'data-figure="([^"]*)"', page):
        assert (survey / figure).is_file(), figure
    assert 'data-figure="oita/' not in page  # a pair without a table has no figure
    # Each peak's A0 stands beside its f0: the pair's amplification at that frequency.
    header = re.search(r'id="pairs".*?<tr>(.*?)</tr>', page, re.S).group(1)
    columns = re.findall(r"<th>(.*?)</th>", header)
    assert columns.index("a0_comp1") == columns.index("peak_hz_comp3") + 1
    row = re.search(r"<tr[^>]*><td>aso-a</td>(.*?)</tr>", page).group(1)
    cells = ["aso-a"] + re.findall(r"<td[^>]*>(.*?)</td>", row)
    f0, a0 = float(cells[columns.index("peak_hz_comp1")]), float(cells[columns.index("a0_comp1")])
    with open(survey / "aso-a" / "amplification.csv") as stream:
        table = np.genfromtxt(stream, delimiter=",", names=True)
    nearest = np.argmin(np.abs(table[table.dtype.names[0]] - f0))
    assert a0 == pytest.approx(table["ratio_NS"][nearest], rel=1e-5) and a0 > 2
    assert not [name for name in os.listdir(survey) if "~" in name]  # no temporary left behind


def test_with_shards_the_report_is_written_by_the_merge(tmp_path, survey, installed_bin):
    manifest = tmp_path / "survey.csv"
    sharded = tmp_path / "sharded"
    refused = run_command(installed_bin, "aratio-batch", manifest, "-o", sharded, "--shard", "0/2", "--report")
    assert refused.returncode == 2 and b"--merge --report" in refused.stderr
    for index in range(2):
        run_command(installed_bin, "aratio-batch", manifest, "-o", sharded, "--shard", f"{index}/2", "--plot")
    merged = run_command(installed_bin, "aratio-batch", manifest, "-o", sharded, "--merge", "--report")
    assert merged.returncode == 1, merged.stderr
    # The merged shards' pairs, with their figures, are those of the whole batch.
    assert pairs_table(sharded / "report.html") == pairs_table(survey / "report.html")


def pairs_table(page):
    text = page.read_text(encoding="utf-8")
    return text[text.index('<table class="results" id="pairs"'):].split("</table>")[0]


def test_an_hv_rows_windows_used_are_counted_from_its_windows_file(tmp_path):
    from aratio_tools.report import report_html

    (tmp_path / "summary.csv").write_text("name,status,outcome,error\nsite-hv,0,hv written,\npair,0,table written,\n")
    (tmp_path / "site-hv").mkdir()
    (tmp_path / "site-hv" / "hv-windows.csv").write_text(
        "window,start(s),status,f0(Hz),1,2\n1,0,kept,1.5,1,2\n2,60,sta-lta,,1,2\n3,120,kept,1.6,1,2\n"
    )
    page = report_html(str(tmp_path), "summary.csv", [])
    assert "<th>outcome</th><th>windows_used</th>" in page
    assert "<td>site-hv</td><td class=\"number\">0</td><td>hv written</td><td>2 of 3</td>" in page
    assert "<td>table written</td><td></td>" in page


@pytest.fixture
def browser():
    webdriver = pytest.importorskip("selenium.webdriver", reason="python3-selenium is not installed")
    browser_binary = shutil.which("chromium")
    if browser_binary is None or not os.access(CHROMEDRIVER, os.X_OK):
        pytest.skip("chromium and chromium-driver are not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = browser_binary
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,900"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    from selenium.webdriver.chrome.service import Service

    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    try:
        yield driver
    finally:
        driver.quit()


def column(driver, table, index):
    from selenium.webdriver.common.by import By

    rows = driver.find_elements(By.CSS_SELECTOR, f"#{table} tbody tr")
    return [row.find_elements(By.TAG_NAME, "td")[index].text for row in rows if row.is_displayed()]


def test_the_page_sorts_filters_and_shows_figures_in_a_browser(survey, browser):
    from selenium.webdriver.common.by import By

    browser.get((survey / "report.html").as_uri())
    assert column(browser, "pairs", 0) == ["kumamoto-b", "aso-a", "kumamoto-a", "oita"]  # manifest order

    headers = browser.find_elements(By.CSS_SELECTOR, "#pairs thead th")
    headers[0].click()
    assert column(browser, "pairs", 0) == ["aso-a", "kumamoto-a", "kumamoto-b", "oita"]
    headers[0].click()
    assert column(browser, "pairs", 0) == ["oita", "kumamoto-b", "kumamoto-a", "aso-a"]
    # A numeric column sorts as numbers (nt1: 512 before 1024, which text would reverse).
    nt1 = [header.text for header in headers].index("nt1")
    headers[nt1].click()
    assert [int(value) for value in column(browser, "pairs", nt1)] == sorted(
        int(value) for value in column(browser, "pairs", nt1)
    )

    browser.find_element(By.ID, "pairs-filter").send_keys("kumamoto")
    assert sorted(column(browser, "pairs", 0)) == ["kumamoto-a", "kumamoto-b"]
    assert column(browser, "stacks", 0) == ["ASO", "KMM", "OIT"]  # each table has its own filter

    browser.find_element(By.ID, "stacks-filter").send_keys("KMM")
    browser.find_element(By.XPATH, "//table[@id='stacks']//td[text()='KMM']").click()
    viewer = browser.find_element(By.ID, "viewer")
    assert viewer.is_displayed()
    image = viewer.find_element(By.TAG_NAME, "img")
    assert image.get_attribute("src").endswith("stacks/KMM.png")
    assert browser.execute_script("return arguments[0].complete && arguments[0].naturalWidth", image) > 0
    viewer.click()
    assert not viewer.is_displayed()

    assert [entry for entry in browser.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")] == []
