#!/usr/bin/env python3
"""Reads an office or PDF document as Markdown, optionally keeping only the
passages that mention given keywords.

python3 read-doc.py FILE [--json] [--keywords "甲方,付款"] [--max-chars 20000]

Uses MarkItDown when it is installed (best tables); otherwise reads .docx,
.xlsx, .pptx with the standard library, PDF with pypdf, pdfminer or pdftotext, and plain
text files as they are. With --json prints one JSON object:
{"ok", "file", "engine", "chars", "truncated", "text", "keywords"?, "matches"?}.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import zipfile
from xml.etree import ElementTree as ET

W = "{http://schemas.openxmlformats.org/wordprocessingml/2006/main}"
A = "{http://schemas.openxmlformats.org/drawingml/2006/main}"
S = "{http://schemas.openxmlformats.org/spreadsheetml/2006/main}"


def md_table(rows):
    rows = [[str(c).replace("|", "\\|").replace("\n", " ") for c in r] for r in rows if any(str(c).strip() for c in r)]
    if not rows:
        return ""
    width = max(len(r) for r in rows)
    rows = [r + [""] * (width - len(r)) for r in rows]
    lines = ["| " + " | ".join(rows[0]) + " |", "|" + " --- |" * width]
    lines += ["| " + " | ".join(r) + " |" for r in rows[1:]]
    return "\n".join(lines)


def read_docx(path):
    with zipfile.ZipFile(path) as z:
        root = ET.fromstring(z.read("word/document.xml"))
    out = []
    body = root.find(W + "body")
    for el in list(body if body is not None else []):
        if el.tag == W + "p":
            text = "".join(t.text or "" for t in el.iter(W + "t"))
            style = el.find(f"{W}pPr/{W}pStyle")
            level = style.get(W + "val", "") if style is not None else ""
            m = re.match(r"(?i)heading\s*(\d)", level)
            if text.strip():
                out.append(("#" * int(m.group(1)) + " " if m else "") + text)
        elif el.tag == W + "tbl":
            rows = []
            for tr in el.iter(W + "tr"):
                rows.append(["".join(t.text or "" for t in tc.iter(W + "t")) for tc in tr.findall(W + "tc")])
            out.append(md_table(rows))
    return "\n\n".join(out)


def col_index(ref):
    n = 0
    for ch in re.match(r"[A-Z]+", ref).group(0):
        n = n * 26 + ord(ch) - 64
    return n - 1


def read_xlsx(path):
    with zipfile.ZipFile(path) as z:
        names = set(z.namelist())
        shared = []
        if "xl/sharedStrings.xml" in names:
            for si in ET.fromstring(z.read("xl/sharedStrings.xml")).iter(S + "si"):
                shared.append("".join(t.text or "" for t in si.iter(S + "t")))
        wb = ET.fromstring(z.read("xl/workbook.xml"))
        sheet_names = [s.get("name") for s in wb.iter(S + "sheet")]
        sheets = sorted((n for n in names if re.match(r"xl/worksheets/sheet\d+\.xml$", n)), key=lambda n: int(re.findall(r"\d+", n)[0]))
        out = []
        for i, name in enumerate(sheets):
            rows = []
            for row in ET.fromstring(z.read(name)).iter(S + "row"):
                cells = {}
                for c in row.findall(S + "c"):
                    t = c.get("t")
                    v = c.find(S + "v")
                    if t == "s" and v is not None:
                        val = shared[int(v.text)]
                    elif t == "inlineStr":
                        val = "".join(x.text or "" for x in c.iter(S + "t"))
                    else:
                        val = v.text if v is not None else ""
                    cells[col_index(c.get("r", "A1"))] = val
                if cells:
                    rows.append([cells.get(k, "") for k in range(max(cells) + 1)])
            title = sheet_names[i] if i < len(sheet_names) else f"Sheet{i + 1}"
            out.append(f"## {title}\n\n" + md_table(rows))
        return "\n\n".join(out)


def read_pptx(path):
    with zipfile.ZipFile(path) as z:
        slides = sorted((n for n in z.namelist() if re.match(r"ppt/slides/slide\d+\.xml$", n)), key=lambda n: int(re.findall(r"\d+", n)[0]))
        out = []
        for i, name in enumerate(slides, 1):
            paras = []
            for p in ET.fromstring(z.read(name)).iter(A + "p"):
                text = "".join(t.text or "" for t in p.iter(A + "t"))
                if text.strip():
                    paras.append(text)
            out.append(f"## 第 {i} 页\n\n" + "\n".join(paras))
        return "\n\n".join(out)


def read_pdf(path):
    try:
        from pypdf import PdfReader  # type: ignore

        return "\n\n".join(page.extract_text() or "" for page in PdfReader(path).pages)
    except ImportError:
        pass
    try:
        from pdfminer.high_level import extract_text  # type: ignore

        return extract_text(path)
    except ImportError:
        pass
    if shutil.which("pdftotext"):
        r = subprocess.run(["pdftotext", "-layout", path, "-"], capture_output=True, text=True)
        if r.returncode == 0:
            return r.stdout
    raise RuntimeError("读 PDF 需要 MarkItDown、pypdf、pdfminer 或 pdftotext 其中之一（Kavio「厨具」里可一键装 MarkItDown）")


def read_with_markitdown(path):
    try:
        from markitdown import MarkItDown  # type: ignore
    except ImportError:
        return None
    try:
        return MarkItDown().convert(path).text_content
    except Exception:  # noqa: BLE001 - fall back to the built-in readers
        return None


def read_any(path):
    text = read_with_markitdown(path)
    if text is not None:
        return text, "markitdown"
    ext = os.path.splitext(path)[1].lower()
    readers = {".docx": read_docx, ".xlsx": read_xlsx, ".xlsm": read_xlsx, ".pptx": read_pptx, ".pdf": read_pdf}
    if ext in readers:
        return readers[ext](path), "builtin"
    if ext in (".doc", ".xls", ".ppt"):
        raise RuntimeError(f"旧版 {ext} 格式需要 MarkItDown，或先用 LibreOffice 另存为新格式")
    with open(path, encoding="utf-8", errors="replace") as f:
        return f.read(), "text"


def filter_keywords(text, keywords):
    blocks = [b for b in re.split(r"\n\s*\n", text) if b.strip()]
    keep = []
    counts = {k: 0 for k in keywords}
    for i, b in enumerate(blocks):
        hit = [k for k in keywords if k.lower() in b.lower()]
        for k in hit:
            counts[k] += b.lower().count(k.lower())
        if hit:
            for j in (i - 1, i, i + 1):
                if 0 <= j < len(blocks) and j not in keep:
                    keep.append(j)
    return "\n\n".join(blocks[j] for j in sorted(keep)), counts


def main():
    argv = sys.argv[1:]
    as_json = "--json" in argv
    opts = {}
    files = []
    i = 0
    while i < len(argv):
        a = argv[i]
        if a in ("--keywords", "--max-chars"):
            opts[a] = argv[i + 1] if i + 1 < len(argv) else ""
            i += 2
            continue
        if not a.startswith("--"):
            files.append(a)
        i += 1

    def finish(obj, code=0):
        if as_json:
            print(json.dumps(obj, ensure_ascii=False))
        else:
            print(obj.get("text") if obj.get("ok") else "错误：" + obj.get("error", ""))
        sys.exit(code)

    if not files:
        finish({"ok": False, "error": "用法：python3 read-doc.py 文件 [--json] [--keywords 词1,词2] [--max-chars N]"}, 2)
    path = files[0]
    if not os.path.isfile(path):
        finish({"ok": False, "file": path, "error": f"找不到文件：{path}"}, 1)
    try:
        text, engine = read_any(path)
    except Exception as e:  # noqa: BLE001
        finish({"ok": False, "file": path, "error": str(e)}, 1)
    result = {"ok": True, "file": os.path.abspath(path), "engine": engine}
    keywords = [k for k in re.split(r"[,，;；\s]+", opts.get("--keywords", "")) if k]
    if keywords:
        text, counts = filter_keywords(text, keywords)
        result["keywords"] = keywords
        result["matches"] = counts
    max_chars = int(opts["--max-chars"]) if opts.get("--max-chars", "").isdigit() else 0
    truncated = bool(max_chars) and len(text) > max_chars
    if truncated:
        text = text[:max_chars]
    result.update({"chars": len(text), "truncated": truncated, "text": text})
    finish(result)


if __name__ == "__main__":
    main()
