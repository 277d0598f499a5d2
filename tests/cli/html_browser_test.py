#!/usr/bin/python3
"""The tool's HTML report and SVG picture, opened in a real browser.

    html_browser_test.py TOOL OUTDIR [SUMMARIES_FIXTURE]

Debian's chromium, chromium-driver and python3-selenium. For the bundled table
and for a 300-variable table, the tool writes the report, the SVG and, as the
reference, its full JSON; the tool's fixture writer (SUMMARIES_FIXTURE, by
default mv_summaries_fixture beside TOOL) writes its summaries of every cut
(the shared fixture's layout). Chromium opens each file from disk with the network off, and the
test checks, for every k from 1 to p, the leaves' colours against the tool's
partition and the tables against the tool's summaries; sorting, hovering, a
click on a merge and the URL fragment; that no label is clipped or overlaps
another, in the report and in the SVG (which rsvg-convert must render too).
A copy of the bundled table's report with the recolouring off by one cluster
must fail the same checks. Screenshots, and the timings printed, stay in
OUTDIR.
"""
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from selenium import webdriver
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By

TOOL, OUT = sys.argv[1], sys.argv[2]
SUMMARIES = (sys.argv[3] if len(sys.argv) > 3
             else os.path.join(os.path.dirname(os.path.abspath(TOOL)), "mv_summaries_fixture"))
HERE = os.path.dirname(os.path.abspath(__file__))
BUNDLED = os.path.join(HERE, "..", "..", "data", "mtcars.csv")
os.makedirs(OUT, exist_ok=True)


class Mismatch(AssertionError):
    pass


def check(cond, what):
    if not cond:
        raise Mismatch(what)


def browser():
    options = webdriver.ChromeOptions()
    profile = tempfile.mkdtemp(prefix="mv-chromium-", dir=OUT)
    for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--disable-extensions", "--disable-default-apps", f"--user-data-dir={profile}",
                 # Every request that would leave the machine goes to a proxy
                 # that does not exist: the page must need none.
                 "--proxy-server=http://127.0.0.1:9", "--proxy-bypass-list=<-loopback>"):
        options.add_argument(flag)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(options=options)
    driver.set_window_size(1500, 1100)
    return driver, profile


def table_300(path):
    """300 variables in 12 groups around latent factors, names of every kind:
    long capitals, accents, markup that must stay text."""
    rng = np.random.default_rng(20261218)
    n, p = 120, 300
    factors = rng.standard_normal((n, 12))
    x = np.empty((n, p))
    names = []
    for j in range(p):
        g = j % 12
        x[:, j] = factors[:, g] * (0.4 + 0.05 * (j % 7)) + rng.standard_normal(n)
        if j % 50 == 0:
            names.append(f"A_VERY_LONG_NAME_IN_CAPITALS_WWWWWWMMMMMM_{j:03d}")
        elif j % 50 == 1:
            names.append(f"mesure_éèàçô_{j:03d}")
        elif j == 2:
            names.append("x</script><b>2</b>")
        else:
            names.append(f"v{j:03d}_g{g}")
    with open(path, "w", encoding="utf-8") as f:
        f.write(",".join(f'"{s}"' for s in names) + "\n")
        for row in x:
            f.write(",".join(repr(float(v)) for v in row) + "\n")


def tool_outputs(table, name):
    stem = os.path.join(OUT, name)
    table_args = [table] if table else []
    subprocess.run([TOOL, *table_args, "-q", "--html", stem + ".html", "--svg", stem + ".svg",
                    "--json", stem + ".json", "--json-full"], check=True)
    subprocess.run([SUMMARIES, stem + ".summaries.json", *table_args], check=True)
    with open(stem + ".summaries.json", encoding="utf-8") as f:
        summaries = json.load(f)
    with open(stem + ".json", encoding="utf-8") as f:
        full = json.load(f)
    return stem, summaries, full


def close(a, b, rel):
    if a is None or b is None:
        return a is None and b is None
    return a == b or abs(a - b) <= rel * max(abs(a), abs(b))


def number(text):
    return float(text) if text not in ("NaN", None) else float("nan")


PAGE_STATE = """
const m = window.mirvoldane, k = arguments[0];
const t0 = performance.now();
if (k) m.setK(k);
document.body.getBoundingClientRect();
const took = performance.now() - t0;
const fills = {};
for (const t of document.querySelectorAll("text.leaf")) fills[t.dataset.v] = t.getAttribute("fill");
const rows = (id) => Array.from(document.querySelectorAll("#" + id + " tbody tr[data-id]")).map((tr) => {
  const o = {id: +tr.dataset.id};
  for (const td of tr.cells) o[td.dataset.key] = td.dataset.value !== undefined ? td.dataset.value : td.textContent;
  const sw = tr.querySelector(".swatch"); if (sw) o.swatch = getComputedStyle(sw).backgroundColor;
  return o;
});
return {k: m.current().k, took: took, fills: fills, variables: rows("variable-table"),
        clusters: rows("cluster-table"), hash: location.hash};
"""


def css_rgb(hex_colour):
    h = hex_colour.lstrip("#")
    return "rgb({}, {}, {})".format(int(h[0:2], 16), int(h[2:4], 16), int(h[4:6], 16))


def check_cut(driver, k, summaries, full, names, walk):
    state = driver.execute_script(PAGE_STATE, k)
    check(state["k"] == k and state["hash"] == f"#k={k}", f"k = {k}: page shows {state['k']}, {state['hash']}")
    p = len(names)
    want = summaries["partitions"][k - 1]
    check(want["k"] == k and full["partitions"][p - k]["clusters"] == k, "reference layout")
    # The summaries number the clusters 1..k left to right; the library's
    # partition groups the same variables under its own numbers.
    cluster_of = {vs["name"]: vs["cluster"] for vs in want["variables"]}
    pairs = {(cluster_of[name], c) for name, c in full["partitions"][p - k]["cluster_of"].items()}
    check(len(pairs) == k, f"k = {k}: the summaries and the partition group the variables differently")
    fills = {names[int(v) - 1]: c for v, c in state["fills"].items()}
    # The leaves of one cluster share a colour; neighbouring clusters differ;
    # every leaf has its cluster's colour, as the cluster table shows it.
    colour_of = {}
    for name in names:
        c = cluster_of[name]
        check(colour_of.setdefault(c, fills[name]) == fills[name],
              f"k = {k}: cluster {c} has leaves of two colours")
    for a, b in zip(walk, walk[1:]):
        if cluster_of[a] != cluster_of[b]:
            check(fills[a] != fills[b], f"k = {k}: neighbouring clusters {cluster_of[a]}, {cluster_of[b]} share a colour")
    rows = {int(r["cluster"]): r for r in state["clusters"]}
    check(sorted(rows) == list(range(1, k + 1)), f"k = {k}: cluster table numbers {sorted(rows)}")
    for c, colour in colour_of.items():
        check(css_rgb(colour) == rows[c]["swatch"], f"k = {k}: cluster {c} leaves {colour}, table {rows[c]['swatch']}")
    # The cluster table: the tool's numbers, exactly (the page copies them).
    for cl in want["clusters"]:
        row = rows[cl["cluster"]]
        label = names[cl["node"] - 1] if cl["node"] <= p else f"node {cl['node']}"
        check(row["label"] == label, f"k = {k}, cluster {cl['cluster']}: {row['label']} is not {label}")
        for key in ("size", "variance", "quality", "explained"):
            check(number(row[key]) == cl[key], f"k = {k}, cluster {cl['cluster']}: {key} {row[key]} != {cl[key]}")
    # The variable table: the page computes the R-squared values itself, from
    # the exact correlations, to within rounding of the tool's.
    got = {names[r["id"] - 1]: r for r in state["variables"]}
    check(len(got) == p, "one row per variable")
    for vs in want["variables"]:
        row = got[vs["name"]]
        check(int(row["cluster"]) == vs["cluster"] == cluster_of[vs["name"]],
              f"k = {k}, {vs['name']}: cluster {row['cluster']} != {vs['cluster']}")
        for key, rel in (("own_r2", 1e-9), ("nearest_r2", 1e-9), ("ratio", 1e-6)):
            check(close(number(row[key]), vs[key], rel), f"k = {k}, {vs['name']}: {key} {row[key]} != {vs[key]}")
    sides = {}
    for cl in full["partitions"][p - k]["clusters_in_walk_order"]:
        node = cl
        if node <= p:
            sides[names[node - 1]] = 2
        else:
            sides.update(full["internal_nodes"][node - p - 1]["split_side"])
    for name in names:
        check(int(got[name]["side"]) == sides[name], f"k = {k}, {name}: side {got[name]['side']} != {sides[name]}")
    return state["took"]


def no_console_errors(driver, what):
    errors = [e for e in driver.get_log("browser") if e["level"] in ("SEVERE", "WARNING")]
    check(not errors, f"{what}: console: {errors}")


def boxes_apart(boxes, what):
    """No box outside the picture's (0, 0, width, height); no two overlapping."""
    pic = boxes["picture"]
    items = boxes["labels"]
    for b in items:
        check(b["x"] >= -0.5 and b["y"] >= -0.5 and b["x"] + b["w"] <= pic["w"] + 0.5 and b["y"] + b["h"] <= pic["h"] + 0.5,
              f"{what}: label {b['text']!r} at {b} outside the picture {pic}")
    items = sorted(items, key=lambda b: b["y"])
    for i, a in enumerate(items):
        for b in items[i + 1:]:
            if b["y"] >= a["y"] + a["h"] - 0.5:
                break
            overlap_x = min(a["x"] + a["w"], b["x"] + b["w"]) - max(a["x"], b["x"])
            overlap_y = min(a["y"] + a["h"], b["y"] + b["h"]) - max(a["y"], b["y"])
            check(overlap_x <= 0.5 or overlap_y <= 0.5, f"{what}: labels {a['text']!r} and {b['text']!r} overlap")
    return len(items)


BOXES = """
const svg = arguments[0] ? document.querySelector(arguments[0]) : document.documentElement;
const pic = svg.getBoundingClientRect();
const labels = Array.from(svg.querySelectorAll(arguments[1])).map((t) => {
  const b = t.getBoundingClientRect();
  return {text: t.textContent, x: b.left - pic.left, y: b.top - pic.top, w: b.width, h: b.height};
});
return {picture: {w: pic.width, h: pic.height}, labels: labels};
"""


def check_report(driver, stem, summaries, full, every_k=True):
    names = full["variables"]
    p = len(names)
    walk = full["walk_order"]["leaves"]
    t0 = time.perf_counter()
    driver.get("file://" + os.path.abspath(stem + ".html"))
    driver.execute_script("return document.readyState")
    load = time.perf_counter() - t0
    no_console_errors(driver, stem)
    title = driver.find_element(By.ID, "title").text
    check(str(p) in title, f"title {title!r}")
    labels = [t.text for t in driver.find_elements(By.CSS_SELECTOR, "text.leaf")]
    check(sorted(labels) == sorted(names), "every name in full, once")
    # Every cut, in an order that jumps around.
    took = []
    for k in (list(range(1, p + 1)) if every_k else [1, 2, p]) + [p // 2 or 1]:
        took.append(check_cut(driver, k, summaries, full, names, walk))
    n_labels = boxes_apart(driver.execute_script(BOXES, "#tree", "text.leaf, text.support"), stem + ".html")
    # Heights as each merge's own loss: the tree is redrawn, the cut kept.
    driver.execute_script("""const s = document.getElementById('height-kind'); s.value = 'loss';
                             s.dispatchEvent(new Event('change'));""")
    check_cut(driver, max(1, p // 4), summaries, full, names, walk)
    no_console_errors(driver, stem + " (loss heights)")

    # Sorting: ascending, then descending, by a number and by the name.
    header = driver.find_element(By.CSS_SELECTOR, '#variable-table th[data-key="ratio"]')
    for direction in (1, -1):
        header.click()
        values = [number(td.get_attribute("data-value"))
                  for td in driver.find_elements(By.CSS_SELECTOR, '#variable-table td[data-key="ratio"]')]
        finite = [v for v in values if not math.isnan(v)]
        check(finite == sorted(finite, reverse=direction < 0), f"sorted by ratio, direction {direction}")
    driver.find_element(By.CSS_SELECTOR, '#cluster-table th[data-key="size"]').click()
    sizes = [int(td.text) for td in driver.find_elements(By.CSS_SELECTOR, '#cluster-table td[data-key="size"]')]
    check(sizes == sorted(sizes), "cluster table sorted by size")

    # Hovering a leaf highlights it, its row, its cluster's row and links;
    # hovering a row highlights the leaf.
    k = driver.execute_script("return window.mirvoldane.current().k")
    cluster_of = {vs["name"]: vs["cluster"] for vs in summaries["partitions"][k - 1]["variables"]}
    big = max(names, key=lambda n: sum(1 for m in names if cluster_of[m] == cluster_of[n]))
    v = names.index(big) + 1
    leaf = driver.find_element(By.CSS_SELECTOR, f'text.leaf[data-v="{v}"]')
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", leaf)
    ActionChains(driver).move_to_element(leaf).perform()
    lit = driver.execute_script("""
        const v = arguments[0];
        return {leaf: document.querySelector('text.leaf[data-v="' + v + '"]').classList.contains('hl'),
                row: document.querySelector('#variable-table tr[data-id="' + v + '"]').classList.contains('hl'),
                cluster: Array.from(document.querySelectorAll('#cluster-table tr.hl')).map((tr) => +tr.dataset.id),
                links: document.querySelectorAll('path.link.hl').length,
                leaves: document.querySelectorAll('text.leaf.hl').length};""", v)
    size = sum(1 for m in names if cluster_of[m] == cluster_of[big])
    check(lit["leaf"] and lit["row"] and lit["cluster"] == [cluster_of[big]] and lit["leaves"] == 1
          and lit["links"] == size - 1, f"hover on {big!r}: {lit}")
    other = walk[0] if walk[0] != big else walk[-1]
    row = driver.find_element(By.CSS_SELECTOR, f'#variable-table tr[data-id="{names.index(other) + 1}"]')
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", row)
    ActionChains(driver).move_to_element(row).perform()
    check(driver.execute_script(f'return document.querySelector(\'text.leaf[data-v="{names.index(other) + 1}"]\').classList.contains("hl")'),
          "hover on a row highlights its leaf")

    # A click on a merge cuts just above it; the fragment remembers k.
    node = full["internal_nodes"][-2]["node"]
    hit = driver.find_element(By.CSS_SELECTOR, f'path.hit[data-node="{node}"]')
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", hit)
    ActionChains(driver).move_to_element(hit).click().perform()
    k_clicked = 2 * p - node
    check(driver.execute_script("return window.mirvoldane.current().k") == k_clicked, "click on a merge")
    check(driver.current_url.endswith(f"#k={k_clicked}"), f"fragment after the click: {driver.current_url}")
    # The slider moves the cut too.
    driver.execute_script("""const s = document.getElementById('k-range'); s.value = 1;
                             s.dispatchEvent(new Event('input'));""")
    check(driver.execute_script("return window.mirvoldane.current().k") == 1, "slider")
    # Opened with a fragment, the page shows that cut.
    k_url = max(1, p // 3)
    driver.get("file://" + os.path.abspath(stem + ".html") + f"#k={k_url}")
    check(driver.execute_script("return window.mirvoldane.current().k") == k_url, "k from the fragment")
    driver.execute_script("window.scrollTo(0, 0)")
    driver.save_screenshot(stem + ".html.png")
    no_console_errors(driver, stem)
    return load, max(took), n_labels


def check_svg(driver, stem):
    driver.get("file://" + os.path.abspath(stem + ".svg"))
    no_console_errors(driver, stem + ".svg")
    n = boxes_apart(driver.execute_script(BOXES, None, "text"), stem + ".svg")
    driver.save_screenshot(stem + ".svg.png")
    subprocess.run(["rsvg-convert", "-o", stem + ".svg.rsvg.png", stem + ".svg"], check=True)
    check(os.path.getsize(stem + ".svg.rsvg.png") > 0, "rsvg-convert wrote nothing")
    return n


def planted_fault(driver, stem, summaries, full):
    """The recolouring off by one cluster must fail the checks."""
    with open(stem + ".html", encoding="utf-8") as f:
        page = f.read()
    good = 'leafText[v].setAttribute("fill", colourOf(sum.clusterOf[v]))'
    check(page.count(good) == 1, "the recolouring line to plant the fault in")
    with open(stem + ".fault.html", "w", encoding="utf-8") as f:
        f.write(page.replace(good, good.replace("sum.clusterOf[v]", "sum.clusterOf[v] % sum.k + 1")))
    try:
        check_report(driver, stem + ".fault", summaries, full, every_k=True)
    except Mismatch as e:
        return str(e)
    raise AssertionError("the report with the recolouring off by one cluster passed the checks")


def large_table(driver):
    """A thousand variables: the file's size, the time to render and to
    change k (printed, not asserted), and the rows in view of the long
    table, which shows only those, against the tool's summaries."""
    rng = np.random.default_rng(1000)
    n, p, k = 150, 1000, 37
    x = rng.standard_normal((n, 25))[:, np.arange(p) % 25] * 0.6 + rng.standard_normal((n, p))
    path = os.path.join(OUT, "table1000.csv")
    np.savetxt(path, x, delimiter=",", fmt="%.6g", header=",".join(f"var{j:04d}" for j in range(p)), comments="")
    stem = os.path.join(OUT, "table1000")
    subprocess.run([TOOL, "-q", path, "-k", str(k), "--html", stem + ".html", "--json", stem + ".json"], check=True)
    size = os.path.getsize(stem + ".html")
    check(size < 10 * 1024 * 1024, f"the report of {p} variables takes {size} bytes")
    with open(stem + ".json", encoding="utf-8") as f:
        want = {vs["name"]: vs for vs in json.load(f)["summary"]["variables"]}
    t0 = time.perf_counter()
    driver.get("file://" + os.path.abspath(stem + ".html"))
    load = time.perf_counter() - t0
    no_console_errors(driver, stem)
    took = [driver.execute_script(PAGE_STATE, kk)["took"] for kk in (2, 500, p, 100, k)]
    driver.execute_script("const b = document.querySelector('#variable-table').parentElement;"
                          "b.scrollTop = b.scrollHeight / 2; b.dispatchEvent(new Event('scroll'));")
    rows = driver.execute_script(PAGE_STATE, 0)["variables"]
    check(0 < len(rows) < p, f"{len(rows)} rows of {p} shown")
    names = [f"var{j:04d}" for j in range(p)]
    for row in rows:
        vs = want[names[row["id"] - 1]]
        check(int(row["cluster"]) == vs["cluster"] and close(number(row["ratio"]), vs["ratio"], 1e-6),
              f"{p} variables, k = {k}: {row} against {vs}")
    driver.save_screenshot(stem + ".html.png")
    return (f"table1000: {p} variables, report {size} bytes, load {load:.3f} s, changes of k "
            + ", ".join(f"{t:.0f}" for t in took) + " ms")


def optional_results(driver, stem, full):
    """Support values and selected variables, when the JSON carries them,
    appear at the junctions, the leaves and in the tables."""
    with open(stem + ".html", encoding="utf-8") as f:
        page = f.read()
    names = full["variables"]
    p = len(names)
    support = [round(0.5 + 0.5 * i / (p - 1), 3) for i in range(p - 1)]
    support[0] = None
    chosen = [names[0], names[-1]]
    marker = '<script type="application/json" id="mv-data">{'
    check(page.count(marker) == 1, "the data block")
    extra = json.dumps({"support": support, "selected": chosen})[1:-1] + ","
    with open(stem + ".optional.html", "w", encoding="utf-8") as f:
        f.write(page.replace(marker, marker + extra))
    driver.get("file://" + os.path.abspath(stem + ".optional.html"))
    no_console_errors(driver, stem + ".optional")
    shown = driver.execute_script("""
        return {support: Array.from(document.querySelectorAll('text.support')).map((t) => t.textContent),
                starred: Array.from(document.querySelectorAll('text.leaf')).filter((t) => t.textContent.endsWith('\u2605')).map((t) => +t.dataset.v),
                selected: Array.from(document.querySelectorAll('#variable-table td[data-key="selected"]')).filter((td) => td.textContent === 'yes').length,
                heads: Array.from(document.querySelectorAll('th')).map((th) => th.dataset.key)};""")
    want = [f"{100 * s:.0f}" for s in support if s is not None]
    check(sorted(shown["support"]) == sorted(want), f"support shown {shown['support']}")
    check(sorted(shown["starred"]) == [1, p] and shown["selected"] == 2, f"selected shown {shown}")
    check("support" in shown["heads"] and "selected" in shown["heads"], f"columns {shown['heads']}")
    boxes_apart(driver.execute_script(BOXES, "#tree", "text.leaf"), stem + ".optional.html")


def main():
    driver, profile = browser()
    try:
        bundled = tool_outputs(None, "mtcars")
        big_table = os.path.join(OUT, "table300.csv")
        table_300(big_table)
        wide = tool_outputs(big_table, "table300")
        for stem, summaries, full in (bundled, wide):
            load, slowest, n = check_report(driver, stem, summaries, full)
            size = os.path.getsize(stem + ".html")
            print(f"{os.path.basename(stem)}: {len(full['variables'])} variables, report {size} bytes, "
                  f"load {load:.3f} s, slowest change of k {slowest:.1f} ms, {n} labels apart")
            print(f"{os.path.basename(stem)}.svg: {check_svg(driver, stem)} labels inside and apart")
        optional_results(driver, bundled[0], bundled[2])
        print("planted fault caught:", planted_fault(driver, *bundled))
        print(large_table(driver))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    print("html_browser_test: all checks passed; screenshots in", OUT)


if __name__ == "__main__":
    main()
