"""Medians, ranges and the result table."""

from __future__ import annotations

import math
import statistics
from typing import Iterable, Sequence


def median(values: Sequence[float]) -> float:
    return statistics.median(values) if values else math.nan


def percentile(values: Sequence[float], q: float) -> float:
    """The q-th percentile (0..100), nearest rank."""
    if not values:
        return math.nan
    ordered = sorted(values)
    rank = max(1, math.ceil(q / 100 * len(ordered)))
    return ordered[rank - 1]


def fmt_number(value: float) -> str:
    if math.isnan(value):
        return "-"
    magnitude = abs(value)
    if magnitude >= 100:
        return f"{value:.0f}"
    if magnitude >= 10:
        return f"{value:.1f}"
    if magnitude >= 1:
        return f"{value:.2f}"
    return f"{value:.3f}"


def _time_unit(value_us: float) -> tuple[float, str]:
    return (1000.0, "ms") if abs(value_us) >= 10000 else (1.0, "µs")


def fmt_time_us(value_us: float) -> str:
    """Microseconds, shown in the unit that keeps the number short."""
    if math.isnan(value_us):
        return "-"
    scale, unit = _time_unit(value_us)
    return f"{fmt_number(value_us / scale)} {unit}"


def fmt_summary(values: Sequence[float], unit: str) -> str:
    """'median (min–max) unit'; unit 'us' picks µs or ms from the median."""
    if not values:
        return "-"
    scale, shown = 1.0, unit
    if unit == "us":
        scale, shown = _time_unit(median(values))
    suffix = f" {shown}" if shown else ""
    med = fmt_number(median(values) / scale)
    if len(values) == 1:
        return med + suffix
    low, high = fmt_number(min(values) / scale), fmt_number(max(values) / scale)
    return f"{med} ({low}–{high}){suffix}"


def fmt_ratio(value: float, reference: float) -> str:
    if math.isnan(value) or math.isnan(reference) or reference == 0:
        return "-"
    ratio = value / reference
    return f"{ratio:.2f}×" if ratio < 10 else f"{ratio:.0f}×"


def table(header: Sequence[str], rows: Iterable[Sequence[str]]) -> str:
    rows = [list(map(str, r)) for r in rows]
    widths = [len(h) for h in header]
    for r in rows:
        for i, cell in enumerate(r):
            widths[i] = max(widths[i], len(cell))

    def line(cells: Sequence[str]) -> str:
        return "| " + " | ".join(c.ljust(widths[i]) for i, c in enumerate(cells)) + " |"

    out = [line(header), "|" + "|".join("-" * (w + 2) for w in widths) + "|"]
    out += [line(r) for r in rows]
    return "\n".join(out)
