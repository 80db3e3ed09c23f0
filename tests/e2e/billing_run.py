#!/usr/bin/env python3
"""One billing run as the operator does it, under Xvfb with real mouse and key
events (xdotool): qiv starts on a fresh data folder, is initialised from the
example configuration (answering its boxes with keys), the example Squid log is
imported from the billing window's 导入日志 through the real file dialog, 计费
gets a period typed into its fields, the report window opens and is made
800x600: the names stay in view while its grid scrolls to the right end,
费用列靠前 puts TotalFee beside them, a filter shows and is cleared, and the
grid is exported as CSV through the real file dialog. The CSV must hold exactly
what `qivctl output` prints, and its users and fees must be those of
`qivctl report`; the bill saved as PDF from 打印 must read as the one
`qivctl report --pdf` writes. Last, the address editor refuses an address that
would lose a bill and keeps it for correction.

    billing_run.py QIV QIVCTL LAYOUT_PROBE EXAMPLES_DIR

Exit 0 passed, 1 failed, 77 skipped (no Xvfb or xdotool that can run)."""

import csv
import io
import os
import re
import shutil
import signal
import sqlite3
import subprocess
import sys
import tempfile
import time

SKIP = 77
STEP_TIMEOUT = 20  # seconds for any one window to appear
TOTAL_TIMEOUT = 60

qiv, qivctl, probe, examples = sys.argv[1:5]
started = time.monotonic()
processes = []


class Failed(Exception):
    pass


def log(text):
    print(f"[{time.monotonic() - started:5.1f}s] {text}", flush=True)


def left():
    rest = TOTAL_TIMEOUT - (time.monotonic() - started)
    if rest <= 0:
        raise Failed(f"the run took longer than {TOTAL_TIMEOUT} s")
    return rest


def run(args, env, timeout=None, check=True):
    r = subprocess.run(args, env=env, capture_output=True, timeout=min(timeout or left(), left()))
    if check and r.returncode != 0:
        raise Failed(f"{' '.join(args)} exited {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r


def xdotool(env, *args, timeout=None):
    return run(["xdotool", *args], env, timeout=timeout or STEP_TIMEOUT).stdout.decode().strip()


def window(env, title, timeout=STEP_TIMEOUT):
    """The id of the visible window titled exactly title, waited for."""
    deadline = time.monotonic() + timeout
    while True:
        left_s = max(1.0, deadline - time.monotonic())
        try:
            r = run(["xdotool", "search", "--sync", "--onlyvisible", "--name",
                     f"^{re.escape(title)}$"], env, left_s, False)
        except subprocess.TimeoutExpired:
            names = run(["xdotool", "search", "--onlyvisible", "--name", "."], env, 5, False)
            shown = [xname(env, w) for w in names.stdout.decode().split()]
            raise Failed(f"no window “{title}” within {timeout} s; shown: {shown}")
        if r.returncode == 0 and r.stdout.split():
            return r.stdout.decode().split()[0]
        # A window that went away while the search looked at it (a box
        # closing) makes xdotool fail with BadWindow: the search is tried again.
        if b"BadWindow" not in r.stderr or time.monotonic() > deadline:
            raise Failed(f"xdotool search for “{title}” exited {r.returncode}: "
                         f"{r.stderr.decode(errors='replace')}")


def xname(env, wid):
    return run(["xdotool", "getwindowname", wid], env, 5, False).stdout.decode().strip()


def gone(env, wid, timeout=STEP_TIMEOUT):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        r = run(["xdotool", "getwindowgeometry", wid], env, 5, False)
        shown = run(["xdotool", "search", "--onlyvisible", "--name", "."], env, 5, False)
        if r.returncode != 0 or wid not in shown.stdout.decode().split():
            return
        time.sleep(0.1)
    raise Failed(f"window {xname(env, wid)} did not close within {timeout} s")


def origin(env, wid):
    out = xdotool(env, "getwindowgeometry", "--shell", wid)
    g = dict(line.split("=", 1) for line in out.splitlines())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def layout(env, name, *size):
    """Where the named controls of a window lie: name -> (x, y, w, h)."""
    # A helper, not the program under test: in a sanitizer build its exit
    # is not held to Qt's leaks.
    probe_env = dict(env, ASAN_OPTIONS="detect_leaks=0")
    out = run([probe, name, *map(str, size)], probe_env).stdout.decode()
    return {p[0]: tuple(map(int, p[1:5])) for p in (l.split() for l in out.splitlines())}


def click(env, wid, rect, dx=None, dy=None):
    x, y, _, _ = origin(env, wid)
    cx = rect[0] + (rect[2] // 2 if dx is None else dx)
    cy = rect[1] + (rect[3] // 2 if dy is None else dy)
    # A move --sync to where the pointer already is waits for a motion that
    # never comes; a second click there is kept apart from the first, so that
    # the two are not a double-click.
    at = dict(l.split("=", 1) for l in xdotool(env, "getmouselocation", "--shell").splitlines())
    if (int(at["X"]), int(at["Y"])) != (x + cx, y + cy):
        xdotool(env, "mousemove", "--sync", str(x + cx), str(y + cy))
    else:
        time.sleep(0.8)
    xdotool(env, "click", "1")


def copied(env, wid, rect):
    """Clicks a cell and copies it as the grid shows it (ctrl+c)."""
    click(env, wid, rect)
    keys(env, wid, "ctrl+c")
    return run([probe, "--clipboard"], dict(env, ASAN_OPTIONS="detect_leaks=0")).stdout.decode().strip()


def focus(env, wid):
    xdotool(env, "windowfocus", "--sync", wid)


def keys(env, wid, *names):
    focus(env, wid)
    xdotool(env, "key", "--delay", "30", *names)


def type_text(env, wid, text):
    focus(env, wid)
    xdotool(env, "type", "--delay", "20", text)


def answer(env, title, key="Return"):
    """Answers the message box titled title with a key, as the operator does."""
    wid = window(env, title)
    log(f"box “{title}”: {key}")
    keys(env, wid, key)
    gone(env, wid)


def shown_windows(env):
    r = run(["xdotool", "search", "--onlyvisible", "--name", "."], env, 5, False)
    return {wid: xname(env, wid) for wid in r.stdout.decode().split()}


def answer_new(env, known, timeout=STEP_TIMEOUT):
    """Answers with Return the first box that is not one of the known windows."""
    end = time.monotonic() + min(timeout, left())
    while time.monotonic() < end:
        for wid, name in shown_windows(env).items():
            if wid not in known and name:
                log(f"box “{name}”: Return")
                keys(env, wid, "Return")
                gone(env, wid)
                return name
        time.sleep(0.1)
    raise Failed(f"no message box within {timeout} s")


def export(env, report, report_layout, target):
    """导出 through the real file dialog to target; the message is answered."""
    known = set(shown_windows(env))
    click(env, report, report_layout["Export"])
    dialog = window(env, "导出")
    os.makedirs(os.path.dirname(target), exist_ok=True)
    keys(env, dialog, "ctrl+a")
    type_text(env, dialog, target)
    keys(env, dialog, "Return")
    gone(env, dialog)
    told = answer_new(env, known)
    if not os.path.exists(target):
        raise Failed(f"the export did not write {target}; the message said “{told}”")
    return target


def choose_file(env, title, target):
    """Types target into the real file dialog titled title and takes it."""
    dialog = window(env, title)
    keys(env, dialog, "ctrl+a")
    type_text(env, dialog, target)
    keys(env, dialog, "Return")
    gone(env, dialog)


def pdf_text(env, path):
    if not shutil.which("pdftotext"):
        raise Failed("pdftotext is not installed (Debian package poppler-utils)")
    return run(["pdftotext", "-layout", path, "-"], env).stdout.decode()


def start_xvfb(env):
    read, write = os.pipe()
    xvfb = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    processes.append(xvfb)
    os.close(write)
    number = b""
    end = time.monotonic() + 10
    os.set_blocking(read, False)
    while time.monotonic() < end and not number.endswith(b"\n"):
        try:
            chunk = os.read(read, 16)
            if not chunk:
                break
            number += chunk
        except BlockingIOError:
            if xvfb.poll() is not None:
                break
            time.sleep(0.05)
    os.close(read)
    if not number.strip().isdigit():
        err = xvfb.stderr.read().decode(errors="replace") if xvfb.poll() is not None else ""
        return None, err
    return ":" + number.strip().decode(), ""


def stop_all(*_):
    """Ends qiv and Xvfb by their process ids."""
    for p in reversed(processes):
        if p.poll() is None:
            p.kill()
            p.wait()


def stopped(signum, _frame):
    stop_all()
    sys.exit(128 + signum)


def main():
    # A run stopped from outside (ctest's timeout, Ctrl-C) ends its programs too.
    signal.signal(signal.SIGTERM, stopped)
    signal.signal(signal.SIGINT, stopped)
    for tool in ("Xvfb", "xdotool"):
        if not shutil.which(tool):
            print(f"SKIP: {tool} is not installed (Debian packages xvfb, xdotool)")
            return SKIP
    root = tempfile.mkdtemp(prefix="qiv-e2e-")
    try:
        return billing_run(root)
    finally:
        stop_all()
        shutil.rmtree(root, ignore_errors=True)


def billing_run(root):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QT_", "XDG_"))}
    env.pop("DISPLAY", None)
    home = os.path.join(root, "home")
    os.makedirs(home)
    env.update(HOME=home, XDG_DATA_HOME=os.path.join(root, "data"),
               XDG_CONFIG_HOME=os.path.join(root, "config"),
               XDG_STATE_HOME=os.path.join(root, "state"),
               XDG_RUNTIME_DIR=os.path.join(root, "run"), LC_ALL="C.UTF-8", TZ="UTC",
               QT_QPA_PLATFORM="xcb")
    os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
    display, err = start_xvfb(env)
    if not display:
        print(f"SKIP: Xvfb does not start here: {err.strip()}")
        return SKIP
    env["DISPLAY"] = display
    log(f"Xvfb on {display}")

    # The data folder: the example configuration (qiv loads it when asked
    # to initialise); the example log is imported from the windows below.
    data = os.path.join(env["XDG_DATA_HOME"], "qiv")
    os.makedirs(data)
    shutil.copy(os.path.join(examples, "default.ini"), os.path.join(data, "default.ini"))

    main_layout = layout(env, "Mainfrm")
    fee_layout = layout(env, "FeeFrm")
    report_layout = layout(env, "UserMail", 800, 600)
    for need, where in (("FeeCount", main_layout), ("Reset", main_layout),
                        ("CountDate", fee_layout), ("start", fee_layout),
                        ("ImportLog", fee_layout), ("grdDataGrid", report_layout),
                        ("Export", report_layout), ("Send", report_layout),
                        ("Print", report_layout)):
        if need not in where:
            raise Failed(f"no control {need} in the probed layout: {sorted(where)}")

    qiv_log = open(os.path.join(root, "qiv.stderr"), "wb")
    qiv_run = subprocess.Popen([qiv], env=env, stdout=subprocess.DEVNULL, stderr=qiv_log)
    processes.append(qiv_run)
    log(f"qiv started, pid {qiv_run.pid}")

    # Not initialised yet: the warning, then 初始化 and its question.
    answer(env, "警告")
    mainfrm = window(env, "计费系统")
    log("main window: 初始化")
    click(env, mainfrm, main_layout["Reset"])
    answer(env, "请选择")  # the default button is 是
    answer(env, "初始化")  # the summary of what was loaded

    log("main window: 计费")
    click(env, mainfrm, main_layout["FeeCount"])
    fee = window(env, "数据表")
    # The log, from the billing window: the real file dialog, then the summary.
    log("billing window: 导入日志")
    click(env, fee, fee_layout["ImportLog"])
    choose_file(env, "导入 Squid 访问日志", os.path.join(examples, "access.log"))
    answer(env, "请注意", key="Return")  # read in whole: no line rejected
    # The report window opens below only when the run charged records: the
    # imported log is what it bills.
    click(env, fee, fee_layout["CountDate"])
    for text in ("2026-03-02", "0:00:00", "2026-03-04", "0:00:00"):
        keys(env, fee, "ctrl+a")  # over the month the window offers
        type_text(env, fee, text)
        keys(env, fee, "Return")  # checks the field and moves to the next
    log("period typed: 确定")
    click(env, fee, fee_layout["start"])

    report = window(env, "Output", timeout=STEP_TIMEOUT + 10)
    log("report window open")
    # The run was over the typed period: it is saved as the next default.
    saved = [run([qivctl, "setting", "get", s, "date"], env).stdout.decode().strip()
             for s in ("startup", "end")]
    if saved != ["2026-03-02", "2026-03-04"]:
        raise Failed(f"the saved billing period is {saved}")
    xdotool(env, "windowsize", "--sync", report, "800", "600")
    if origin(env, report)[2:] != (800, 600):
        raise Failed(f"the report window is {origin(env, report)[2:]}, not 800x600")
    rows = list(csv.DictReader(io.StringIO(run([qivctl, "output"], env).stdout.decode())))
    first = rows[0]
    # Probed again now that output has rows: where the first row's cells lie.
    report_layout = layout(env, "UserMail", 800, 600)
    if "frozen:Name" not in report_layout:
        raise Failed(f"no Name kept in view in the probed layout: {sorted(report_layout)}")
    # The names stay in view: the first row's Name where it was, before and
    # after the grid has scrolled to its right end.
    shown = copied(env, report, report_layout["frozen:Name"])
    if shown != first["Name"]:
        raise Failed(f"the grid shows {shown!r} where the first Name {first['Name']} should be")
    keys(env, report, "End")
    shown = copied(env, report, report_layout["frozen:Name"])
    if shown != first["Name"]:
        raise Failed(f"scrolled to the right end, the grid shows {shown!r}, not {first['Name']}")
    log(f"scrolled to the right, the first Name is still in view: {shown}")
    # 费用列靠前 puts TotalFee beside the names (a choice the next probe reads).
    click(env, report, report_layout["FeeBesideNames"])
    end = time.monotonic() + min(5, left())
    while True:  # until qiv has taken the click and kept the choice
        report_layout = layout(env, "UserMail", 800, 600)
        if "frozen:TotalFee" in report_layout or time.monotonic() > end:
            break
        time.sleep(0.1)
    if "frozen:TotalFee" not in report_layout:
        raise Failed(f"费用列靠前 left TotalFee out of view: {sorted(report_layout)}")
    shown_fee = copied(env, report, report_layout["frozen:TotalFee"])
    try:
        if abs(float(shown_fee) - float(first["TotalFee"])) > 0.005:
            raise ValueError
    except ValueError:
        raise Failed(f"beside the names the grid shows {shown_fee!r}, "
                     f"not the first row's TotalFee {first['TotalFee']}")
    log(f"TotalFee beside the names: {shown_fee}")

    # A filter shows, and its button clears it: the first row goes and comes back.
    if len(rows) > 1:
        click(env, report, report_layout["cmdFilter"])
        box = window(env, "qiv")
        condition = f"Name <> '{first['Name']}'"
        type_text(env, box, condition)
        keys(env, box, "Return")
        gone(env, box)
        shown = copied(env, report, report_layout["frozen:Name"])
        if shown != rows[1]["Name"]:
            raise Failed(f"filtered by {condition} the first row shows {shown!r}")
        filtered_layout = layout(env, "UserMail", 800, 600, "--filter", condition)
        if "sortFilterText" not in filtered_layout:
            raise Failed(f"a filter in force is not shown: {sorted(filtered_layout)}")
        click(env, report, filtered_layout["cmdClearSortFilter"])
        shown = copied(env, report, report_layout["frozen:Name"])
        if shown != first["Name"]:
            raise Failed(f"after 清除过滤和排序 the first row shows {shown!r}")
        log(f"filter {condition} shown and cleared")
    log("导出")
    csv_file = export(env, report, report_layout, os.path.join(root, "export", "report.csv"))
    compare(csv_file, run([qivctl, "output"], env).stdout, run([qivctl, "report"], env).stdout)
    log("the exported CSV is qivctl's output, and its fees those of qivctl report")

    # 生成Email builds the bill text; exported as .txt it is what qivctl report prints.
    click(env, report, report_layout["Send"])
    txt_file = export(env, report, report_layout, os.path.join(root, "export", "bill.txt"))
    with open(txt_file, "rb") as f:
        if f.read() != run([qivctl, "report"], env).stdout:
            raise Failed("the exported bill text differs from qivctl report")
    log("the exported bill text is qivctl report's")

    # 打印, then 账单存为 PDF… from its menu (the third item), through the real
    # file dialog: the page reads as the one qivctl report --pdf writes.
    known = set(shown_windows(env))
    click(env, report, report_layout["Print"])
    time.sleep(0.3)
    menu_keys = ("Down", "Down", "Down", "Return")
    xdotool(env, "key", "--delay", "60", *menu_keys)
    pdf_file = os.path.join(root, "export", "bill.pdf")
    choose_file(env, "账单存为 PDF", pdf_file)
    told = answer_new(env, known)
    if not os.path.exists(pdf_file):
        raise Failed(f"打印 did not write {pdf_file}; the message said “{told}”")
    cli_pdf = os.path.join(root, "export", "cli.pdf")
    run([qivctl, "report", "--pdf", cli_pdf], env)
    page = pdf_text(env, pdf_file)
    if page != pdf_text(env, cli_pdf) or "Total" not in page:
        raise Failed(f"the PDF of 打印 differs from qivctl report --pdf:\n{page}")
    log("the bill saved as PDF from 打印 reads as qivctl report --pdf")

    # Qt's own Chinese texts were loaded (the standard buttons read 是/否),
    # unless this machine has none.
    qm = run([probe, "--qt-chinese"], dict(env, ASAN_OPTIONS="detect_leaks=0")).stdout.decode()
    with open(qiv_log.name, "rb") as f:
        said = f.read().decode(errors="replace")
    if os.path.exists(qm.strip()) and "stay in English" in said:
        raise Failed(f"qiv did not load {qm.strip()}: {said}")

    # An editor refuses an address that would lose a bill, before anything
    # is written, and keeps it in the row for correction; Escape drops it.
    click(env, report, report_layout["cmdClose"])
    gone(env, report)
    click(env, mainfrm, main_layout["option"])
    options = window(env, "Options")
    click(env, options, layout(env, "Options")["Command2"])
    emails = window(env, "Emails")
    emails_layout = layout(env, "EmailAddr")
    db = os.path.join(data, "qiv.db")
    before = stored(db, "SELECT ID, name, email FROM emails ORDER BY ID")
    if not before:
        raise Failed("the example configuration left the address table empty")
    click(env, emails, emails_layout["grdDataGrid"], dx=80, dy=35)
    keys(env, emails, "ctrl+Home", "End")  # the first row's email
    bad = "chen jing@@example"
    type_text(env, emails, bad)
    keys(env, emails, "Return", "Down")
    answer(env, "错误")
    if stored(db, "SELECT ID, name, email FROM emails ORDER BY ID") != before:
        raise Failed(f"the editor wrote the address {bad!r}")
    keys(env, emails, "ctrl+c")
    kept = run([probe, "--clipboard"], dict(env, ASAN_OPTIONS="detect_leaks=0")).stdout.decode()
    if kept.strip() != bad:
        raise Failed(f"the refused address was not kept for correction: {kept!r}")
    keys(env, emails, "Escape")
    click(env, emails, emails_layout["cmdClose"])
    gone(env, emails)
    if stored(db, "SELECT ID, name, email FROM emails ORDER BY ID") != before:
        raise Failed("the address table changed")
    log(f"the address {bad!r} was refused, kept for correction and dropped by Escape")

    # 关闭 and 退出 are not needed: qiv is ended by its process id.
    if qiv_run.poll() is not None:
        with open(qiv_log.name, "rb") as f:
            raise Failed(f"qiv ended early with {qiv_run.returncode}: {f.read().decode()}")
    return 0


def stored(db, sql):
    """Rows of the database file, read on a read-only connection of its own."""
    with sqlite3.connect(f"file:{db}?mode=ro", uri=True) as c:
        return c.execute(sql).fetchall()


def compare(path, output, report):
    with open(path, "rb") as f:
        exported = f.read()
    if not exported.startswith(b"\xef\xbb\xbf"):
        raise Failed("the CSV does not start with the UTF-8 byte order mark")
    if exported[3:] != output:
        raise Failed("the CSV differs from qivctl output:\n"
                     f"{exported[3:].decode(errors='replace')}\n---\n{output.decode()}")
    rows = list(csv.DictReader(io.StringIO(exported[3:].decode("utf-8"), newline="")))
    if not rows:
        raise Failed("the CSV holds no rows")
    # The bill text shows each user's line with the fee as its last figure,
    # rounded to whole units.
    text = report.decode("utf-8")
    for row in rows:
        fee = float(row["TotalFee"] or 0)
        lines = [l for l in text.split("\r\n") if row["Name"] and row["Name"] in l.split()]
        if not lines:
            raise Failed(f"qivctl report has no line for {row['Name']}")
        figures = re.findall(r"-?\d+(?:\.\d+)?", lines[0])
        if not figures or abs(float(figures[-1]) - fee) > 0.5 + 1e-9:
            raise Failed(f"qivctl report does not show {row['Name']}'s fee {fee}: {lines[0]}")

if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failed as e:
        print(f"FAIL: {e}", flush=True)
        sys.exit(1)
    except subprocess.TimeoutExpired as e:
        print(f"FAIL: timed out: {e}", flush=True)
        sys.exit(1)
