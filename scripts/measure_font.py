#!/usr/bin/python3
"""Prints the advance widths, in thousandths of an em, of the printable ASCII
and Latin-1 characters of DejaVu Sans (regular and bold), measured in headless
Chromium with Debian's fonts-dejavu-core: the table cli/svg_writer.cpp embeds.

    /usr/bin/python3 scripts/measure_font.py
"""
from selenium import webdriver

options = webdriver.ChromeOptions()
for flag in ("--headless", "--no-sandbox", "--disable-gpu", "--no-first-run"):
    options.add_argument(flag)
driver = webdriver.Chrome(options=options)
try:
    widths = driver.execute_script("""
        const c = document.createElement("canvas").getContext("2d");
        const out = {};
        for (const weight of ["normal", "bold"]) {
          c.font = weight + " 1000px 'DejaVu Sans'";
          const row = [];
          for (let code = 32; code < 256; ++code) {
            if (code >= 127 && code < 160) { row.push(0); continue; }
            row.push(Math.ceil(c.measureText(String.fromCharCode(code)).width));
          }
          out[weight] = row;
        }
        out.found = document.fonts.check("1000px 'DejaVu Sans'");
        return out;""")
finally:
    driver.quit()
assert widths["found"], "DejaVu Sans is not installed"
for weight in ("normal", "bold"):
    row = widths[weight]
    print(f"// {weight}, characters 32..255 (127..159 unused)")
    for i in range(0, len(row), 16):
        print("    " + ", ".join(str(w) for w in row[i:i + 16]) + ",")
