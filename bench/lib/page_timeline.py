"""What the page's progress view showed through a run, against when the run really ended: how long no time
left was shown, how far the figure was from the real remainder, and how long the counts stood still.

A thread reads the probe's latest snapshot every SAMPLE_S and keeps the progress view's texts each time they
change; a run is marked with its click and the moment the page was idle again (its real end)."""
import re
import threading
import time

SAMPLE_S = 0.1
# The page asks for progress once a second and shows whole seconds: the error of a figure is taken with
# that much slack on both sides, so a "1 s left" half a second before the end is not counted as 2 x wrong.
SLACK_S = 1.0
# The share of a run's time before which a missing figure is not counted (nothing is known yet).
LEAD_IN = 0.10
# The page's activities while a check runs (the menu's check for updates, the one behind Play).
CHECKING = ("check", "starting")

PERCENT = re.compile(r"(\d+)%\s*$")
DURATION = re.compile(r"^(?:(?P<h>\d+) h (?P<hm>\d+) min|(?P<m>\d+) min (?P<ms>\d+) s|(?P<s>\d+) s) left$")


def seconds_shown(text):
    """The seconds of an English "… left" text; None when no time left is shown."""
    match = DURATION.match((text or "").strip())
    if not match:
        return None
    g = match.groupdict()
    if g["h"] is not None:
        return int(g["h"]) * 3600 + int(g["hm"]) * 60
    if g["m"] is not None:
        return int(g["m"]) * 60 + int(g["ms"])
    return int(g["s"])


def percent_shown(phase_and_percent):
    """The whole run's percent at the end of the view's phase text; None when none is shown."""
    match = PERCENT.search(phase_and_percent or "")
    return int(match.group(1)) if match else None


class PageTimeline:
    def __init__(self, walk):
        self.walk = walk
        self.samples = []  # (monotonic time, {prefix: (eta text, count text, phase text)})
        self.runs = []     # (kind, prefix, began, ended)
        self.waits = []    # (kind, prefix, began, ended): starts and checks, measured only for the day's lines
        self.checks = []   # (kind, prefix, began, ended): the waits that are checks, for the checks' two lines
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample, daemon=True)

    def start(self):
        self._thread.start()

    def stop(self):
        self._stop.set()
        self._thread.join(timeout=5)

    def _view(self, page, prefix):
        def text(name):
            element = self.walk.element(page, f"{prefix}-{name}")
            return element.get("text", "") if element.get("v") else ""
        return text("eta"), text("bytes"), text("phase") + " " + text("percent")

    def _sample(self):
        last = None
        while not self._stop.wait(SAMPLE_S):
            try:
                page = self.walk.state()
            except Exception:  # the server answers the walk too; a missed sample is no fault
                continue
            view = {prefix: self._view(page, prefix) for prefix in ("progress", "predownload")}
            view["activity"] = page.get("activity", "")
            if view != last:
                self.samples.append((time.monotonic(), view))
                last = view

    def mark(self, kind, began, ended, prefix="progress"):
        self.runs.append((kind, prefix, began, ended))

    def mark_wait(self, kind, began, ended, prefix="progress", check=False):
        """A wait the user started that is no run of its own (a start, a check): in the day's lines alone, and a
        check (check=True) in the checks' lines too."""
        self.waits.append((kind, prefix, began, ended))
        if check:
            self.checks.append((kind, prefix, began, ended))

    def _measure_check(self, prefix, began, ended):
        """How long the check showed no percent (from the moment the page took its press, the panel hidden
        counted too) and the largest gap between the percent it showed and its share of work, taken as the share
        of its time gone by: at the first and at the last moment each figure stood, against that share over the
        second before (the page hears of the check once a second). The pointer's way to the button and the menu
        is no part of the check."""
        began = next((t for t, v in self.samples if began <= t <= ended and v.get("activity") in CHECKING), began)
        length = max(ended - began, 1e-3)
        # The view the check found (an earlier run's end) is none of its own.
        shown = [(began, ("", "", ""))] + [(t, v[prefix]) for t, v in self.samples if began <= t <= ended]

        def share(at):
            return 100 * min(max(at - began, 0.0), length) / length

        no_percent, none_from = 0.0, None
        gap = (0.0, None)
        for index, (t, (_eta, count, phase)) in enumerate(shown):
            following = shown[index + 1][0] if index + 1 < len(shown) else ended
            percent = percent_shown(phase)
            if percent is None:
                if none_from is None:
                    none_from = t
                no_percent = max(no_percent, following - none_from)
                continue
            none_from = None
            for at in (t, following):
                low, high = share(at - SLACK_S), share(at)
                off = low - percent if percent < low else percent - high if percent > high else 0.0
                if off > gap[0]:
                    gap = (off, f"{percent} % at {share(at):.0f} % of the check ({count!r})")
        return no_percent, gap

    def check_report(self):
        """The checks' two lines: the longest time a check showed no percent (goal at most 1 s) and the largest
        gap between a check's percent and its share of work (goal at most 10 points)."""
        no_percent, gap = (0.0, None), (0.0, None)
        for kind, prefix, began, ended in self.checks:
            seconds, off = self._measure_check(prefix, began, ended)
            if seconds > no_percent[0]:
                no_percent = (seconds, kind)
            if off[0] > gap[0]:
                gap = (off[0], f"{kind}: {off[1]}")
        return [
            f"longest time a check showed no percent: {no_percent[0]:.1f} s"
            + (f" ({no_percent[1]})" if no_percent[1] else ""),
            f"largest gap between a check's percent and its share of work: {gap[0]:.0f} points"
            + (f" ({gap[1]})" if gap[1] else ""),
        ]

    def _measure(self, prefix, began, ended):
        length = max(ended - began, 1e-3)
        counted_from = began + LEAD_IN * length
        # The view as it stood at every change inside the run, and the one that stood when it began.
        shown = [(t, v[prefix]) for t, v in self.samples if began <= t <= ended]
        before = [v[prefix] for t, v in self.samples if t < began]
        if before:
            shown.insert(0, (began, before[-1]))
        worst_gap = 0.0
        gap_from = None
        worst = (1.0, None)
        worst_early = (1.0, None)
        still_longest = 0.0
        still_from, still_what = began, None
        quiet = (0.0, None)  # the longest with no figure moving: no count, percent, phase or time left changed
        quiet_from, quiet_what = began, None
        highest, fall = None, (0, None)
        standing = 1 if before else 0  # the view the run found (the last run's) is no percent of this one
        for index, (t, (eta, count, phase)) in enumerate(shown):
            following = shown[index + 1][0] if index + 1 < len(shown) else ended
            seconds = seconds_shown(eta)
            # No figure after the lead-in: from the later of the two until the view changes.
            if seconds is None:
                start = max(t, counted_from)
                if following > start:
                    if gap_from is None:
                        gap_from = start
                    worst_gap = max(worst_gap, following - gap_from)
            else:
                gap_from = None
                # The figure at its first and its last moment, against the real remainder then.
                for at in (t, following):
                    real = max(ended - at, 0.0)
                    factor = max(seconds + SLACK_S, real + SLACK_S) / min(seconds + SLACK_S, real + SLACK_S)
                    entry = (factor, f"\"{eta}\" at {100 * (at - began) / length:.0f} % with {real:.1f} s left")
                    if at >= counted_from and factor > worst[0]:
                        worst = entry
                    if at < counted_from and factor > worst_early[0]:
                        worst_early = entry
            shown_percent = percent_shown(phase) if index >= standing else None
            if shown_percent is not None:
                if highest is not None and highest - shown_percent > fall[0]:
                    fall = (highest - shown_percent, f"{highest} % to {shown_percent} % at {phase.strip()!r}")
                highest = shown_percent if highest is None else max(highest, shown_percent)
            if (eta, count, phase) != quiet_what:
                quiet_from, quiet_what = t, (eta, count, phase)
            if following - quiet_from > quiet[0]:
                quiet = (following - quiet_from, f"{count!r} {phase.strip()!r} {eta!r}".strip())
            if (count, phase) != still_what:
                still_from, still_what = t, (count, phase)
            still_longest = max(still_longest, following - still_from)
        return {"length": length, "gap": worst_gap, "worst": worst, "worst_early": worst_early, "still": still_longest,
                "quiet": quiet, "fall": fall}

    def dump(self, path):
        """Every change the view went through, and the runs, as JSON lines: for a closer look at one run."""
        import json
        with open(path, "w") as out:
            for kind, prefix, began, ended in self.runs + self.waits:
                out.write(json.dumps({"run": kind, "prefix": prefix, "began": began, "ended": ended}) + "\n")
            for t, view in self.samples:
                out.write(json.dumps({"t": t, "view": view}, ensure_ascii=False) + "\n")

    def report(self):
        lines = []
        for kind, prefix, began, ended in self.runs:
            m = self._measure(prefix, began, ended)
            worst, early = m["worst"], m["worst_early"]
            lines.append(f"time left, {kind} ({m['length']:.1f} s): longest with no time left after 10 %: {m['gap']:.1f} s")
            lines.append(f"time left, {kind}: worst time-left error factor after 10 %: {worst[0]:.2f} x"
                         + (f" ({worst[1]})" if worst[1] else ""))
            lines.append(f"time left, {kind}: worst time-left error factor before 10 %: {early[0]:.2f} x"
                         + (f" ({early[1]})" if early[1] else ""))
            lines.append(f"time left, {kind}: longest time the progress stood still: {m['still']:.1f} s")
        return lines

    def day_report(self):
        """The day's three lines over every run and wait marked: the longest wait with nothing moving (goal at
        most 3 s), the worst time-left error factor of any figure shown, before 10 % too (goal at most 2), and
        the largest fall of the whole run's percent (goal 0)."""
        quiet, worst, fall = (0.0, None), (1.0, None), (0, None)
        for kind, prefix, began, ended in self.runs + self.waits:
            m = self._measure(prefix, began, ended)
            if m["quiet"][0] > quiet[0]:
                quiet = (m["quiet"][0], f"{kind}: {m['quiet'][1]}")
            for factor, where in (m["worst"], m["worst_early"]):
                if where and factor > worst[0]:
                    worst = (factor, f"{kind}: {where}")
            if m["fall"][0] > fall[0]:
                fall = (m["fall"][0], f"{kind}: {m['fall'][1]}")
        return [
            f"longest wait with nothing moving during the day, starts and checks included: {quiet[0]:.1f} s"
            + (f" ({quiet[1]})" if quiet[1] else ""),
            f"worst time-left error factor of any figure shown: {worst[0]:.2f} x" + (f" ({worst[1]})" if worst[1] else ""),
            f"largest fall of the whole run's percent: {fall[0]} %" + (f" ({fall[1]})" if fall[1] else ""),
        ]
