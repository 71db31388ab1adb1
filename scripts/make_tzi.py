#!/usr/bin/env python3
"""Generate the time-zone table (data/timezones.tzi) and its English names.

Usage (from anywhere; paths default to the repository's data/ folder):

    python3 scripts/make_tzi.py              # write both files
    python3 scripts/make_tzi.py --check      # only verify the files are up to date
    python3 scripts/make_tzi.py --out-dir D  # write into folder D instead of data/

Needs only Python 3.9+ and the system time-zone database (/usr/share/zoneinfo,
Debian's tzdata package). The output depends on the tzdata release and on
REFERENCE_YEAR, nothing else, so re-running it is safe and gives the same bytes.
When tzdata changes a zone's offset the script stops with an error instead of
writing a table whose display texts no longer match: fix the ZONES entry then.

Outputs:

* timezones.tzi - the in-memory table file (JSON, "novaset-memtable" version 1)
  with one row per entry of ZONES, IDs in table order. NAME stays empty: the
  program fills it from the message "TimeZone<ID>" of the current language.
* timezone_names.lng.part - "TimeZone<ID>=<display text>" lines that go into
  the English language file.

Column conventions (the module takes them as they are):

* STD_BIAS: standard-time bias in minutes, UTC = local + bias (UTC+1 is -60).
* DLT_BIAS: added to STD_BIAS while daylight time is on (-60 for one hour),
  0 for a zone without daylight time.
* STD_*: when daylight time ends, DLT_*: when it starts. MONTH 1-12,
  DAY_OF_WEEK 0=Sunday..6, DAY = occurrence of that weekday in the month 1..5
  where 5 means the last one, HOUR/MIN as the wall clock shows them just before
  the switch (daylight time for STD_*, standard time for DLT_*).
* Zones without daylight time have every month/day/hour/minute column and
  DLT_BIAS at 0.

The rules are read off the actual transitions of REFERENCE_YEAR. Standard
time is always the smaller of the zone's two offsets, so southern-hemisphere
zones and zones whose tzdata "standard" time is the summer one (Dublin,
Casablanca) come out in the same shape as the others.
"""

import argparse
import calendar
import json
import re
import sys
import zoneinfo
from datetime import datetime, timedelta, timezone
from pathlib import Path

REFERENCE_YEAR = 2026

ROOT = Path(__file__).resolve().parent.parent
TZI_NAME = "timezones.tzi"
NAMES_NAME = "timezone_names.lng.part"

# Row order is the ID order and must run by standard offset, west to east,
# because the program lists the zones that way. The display text leads with the
# standard offset of REFERENCE_YEAR; the script checks that it matches tzdata.
ZONES = [
    ("Etc/GMT+12", "(UTC-12:00) International Date Line West"),
    ("Etc/GMT+11", "(UTC-11:00) Coordinated Universal Time-11"),
    ("Pacific/Honolulu", "(UTC-10:00) Hawaii"),
    ("Pacific/Marquesas", "(UTC-09:30) Marquesas Islands"),
    ("America/Anchorage", "(UTC-09:00) Alaska"),
    ("America/Tijuana", "(UTC-08:00) Baja California"),
    ("America/Los_Angeles", "(UTC-08:00) Pacific Time (US & Canada)"),
    ("America/Phoenix", "(UTC-07:00) Arizona"),
    ("America/Mazatlan", "(UTC-07:00) La Paz, Mazatlan"),
    ("America/Denver", "(UTC-07:00) Mountain Time (US & Canada)"),
    ("America/Guatemala", "(UTC-06:00) Central America"),
    ("America/Chicago", "(UTC-06:00) Central Time (US & Canada)"),
    ("America/Mexico_City", "(UTC-06:00) Guadalajara, Mexico City, Monterrey"),
    ("America/Regina", "(UTC-06:00) Saskatchewan"),
    ("America/Bogota", "(UTC-05:00) Bogota, Lima, Quito, Rio Branco"),
    ("America/New_York", "(UTC-05:00) Eastern Time (US & Canada)"),
    ("America/Havana", "(UTC-05:00) Havana"),
    ("America/Indiana/Indianapolis", "(UTC-05:00) Indiana (East)"),
    ("America/Halifax", "(UTC-04:00) Atlantic Time (Canada)"),
    ("America/Caracas", "(UTC-04:00) Caracas"),
    ("America/La_Paz", "(UTC-04:00) Georgetown, La Paz, Manaus, San Juan"),
    ("America/Santiago", "(UTC-04:00) Santiago"),
    ("America/St_Johns", "(UTC-03:30) Newfoundland"),
    ("America/Asuncion", "(UTC-03:00) Asuncion"),
    ("America/Sao_Paulo", "(UTC-03:00) Brasilia"),
    ("America/Cayenne", "(UTC-03:00) Cayenne, Fortaleza"),
    ("America/Argentina/Buenos_Aires", "(UTC-03:00) City of Buenos Aires"),
    ("America/Montevideo", "(UTC-03:00) Montevideo"),
    ("America/Nuuk", "(UTC-02:00) Greenland"),
    ("Atlantic/South_Georgia", "(UTC-02:00) Mid-Atlantic"),
    ("Atlantic/Azores", "(UTC-01:00) Azores"),
    ("Atlantic/Cape_Verde", "(UTC-01:00) Cabo Verde Is."),
    ("Etc/UTC", "(UTC) Coordinated Universal Time"),
    ("Africa/Casablanca", "(UTC+00:00) Casablanca"),
    ("Europe/London", "(UTC+00:00) Dublin, Edinburgh, Lisbon, London"),
    ("Atlantic/Reykjavik", "(UTC+00:00) Monrovia, Reykjavik"),
    ("Europe/Berlin", "(UTC+01:00) Amsterdam, Berlin, Bern, Rome, Stockholm, Vienna"),
    ("Europe/Budapest", "(UTC+01:00) Belgrade, Bratislava, Budapest, Ljubljana, Prague"),
    ("Europe/Paris", "(UTC+01:00) Brussels, Copenhagen, Madrid, Paris"),
    ("Europe/Warsaw", "(UTC+01:00) Sarajevo, Skopje, Warsaw, Zagreb"),
    ("Africa/Lagos", "(UTC+01:00) West Central Africa"),
    ("Europe/Bucharest", "(UTC+02:00) Athens, Bucharest"),
    ("Asia/Beirut", "(UTC+02:00) Beirut"),
    ("Africa/Cairo", "(UTC+02:00) Cairo"),
    ("Africa/Johannesburg", "(UTC+02:00) Harare, Pretoria"),
    ("Europe/Kyiv", "(UTC+02:00) Helsinki, Kyiv, Riga, Sofia, Tallinn, Vilnius"),
    ("Asia/Jerusalem", "(UTC+02:00) Jerusalem"),
    ("Africa/Khartoum", "(UTC+02:00) Khartoum"),
    ("Africa/Windhoek", "(UTC+02:00) Windhoek"),
    ("Asia/Amman", "(UTC+03:00) Amman"),
    ("Asia/Baghdad", "(UTC+03:00) Baghdad"),
    ("Asia/Damascus", "(UTC+03:00) Damascus"),
    ("Europe/Istanbul", "(UTC+03:00) Istanbul"),
    ("Asia/Riyadh", "(UTC+03:00) Kuwait, Riyadh"),
    ("Europe/Minsk", "(UTC+03:00) Minsk"),
    ("Europe/Moscow", "(UTC+03:00) Moscow, St. Petersburg"),
    ("Africa/Nairobi", "(UTC+03:00) Nairobi"),
    ("Asia/Tehran", "(UTC+03:30) Tehran"),
    ("Asia/Dubai", "(UTC+04:00) Abu Dhabi, Muscat"),
    ("Asia/Baku", "(UTC+04:00) Baku"),
    ("Indian/Mauritius", "(UTC+04:00) Port Louis"),
    ("Asia/Tbilisi", "(UTC+04:00) Tbilisi"),
    ("Asia/Yerevan", "(UTC+04:00) Yerevan"),
    ("Asia/Kabul", "(UTC+04:30) Kabul"),
    ("Asia/Tashkent", "(UTC+05:00) Ashgabat, Tashkent"),
    ("Asia/Almaty", "(UTC+05:00) Astana"),
    ("Asia/Yekaterinburg", "(UTC+05:00) Ekaterinburg"),
    ("Asia/Karachi", "(UTC+05:00) Islamabad, Karachi"),
    ("Asia/Kolkata", "(UTC+05:30) Chennai, Kolkata, Mumbai, New Delhi"),
    ("Asia/Colombo", "(UTC+05:30) Sri Jayawardenepura"),
    ("Asia/Kathmandu", "(UTC+05:45) Kathmandu"),
    ("Asia/Dhaka", "(UTC+06:00) Dhaka"),
    ("Asia/Yangon", "(UTC+06:30) Yangon (Rangoon)"),
    ("Asia/Bangkok", "(UTC+07:00) Bangkok, Hanoi, Jakarta"),
    ("Asia/Krasnoyarsk", "(UTC+07:00) Krasnoyarsk"),
    ("Asia/Novosibirsk", "(UTC+07:00) Novosibirsk"),
    ("Asia/Shanghai", "(UTC+08:00) Beijing, Chongqing, Hong Kong, Urumqi"),
    ("Asia/Irkutsk", "(UTC+08:00) Irkutsk"),
    ("Asia/Singapore", "(UTC+08:00) Kuala Lumpur, Singapore"),
    ("Australia/Perth", "(UTC+08:00) Perth"),
    ("Asia/Taipei", "(UTC+08:00) Taipei"),
    ("Asia/Ulaanbaatar", "(UTC+08:00) Ulaanbaatar"),
    ("Asia/Tokyo", "(UTC+09:00) Osaka, Sapporo, Tokyo"),
    ("Asia/Seoul", "(UTC+09:00) Seoul"),
    ("Asia/Yakutsk", "(UTC+09:00) Yakutsk"),
    ("Australia/Adelaide", "(UTC+09:30) Adelaide"),
    ("Australia/Darwin", "(UTC+09:30) Darwin"),
    ("Australia/Brisbane", "(UTC+10:00) Brisbane"),
    ("Australia/Sydney", "(UTC+10:00) Canberra, Melbourne, Sydney"),
    ("Pacific/Guam", "(UTC+10:00) Guam, Port Moresby"),
    ("Australia/Hobart", "(UTC+10:00) Hobart"),
    ("Asia/Vladivostok", "(UTC+10:00) Vladivostok"),
    ("Asia/Magadan", "(UTC+11:00) Magadan"),
    ("Pacific/Guadalcanal", "(UTC+11:00) Solomon Is., New Caledonia"),
    ("Asia/Kamchatka", "(UTC+12:00) Anadyr, Petropavlovsk-Kamchatsky"),
    ("Pacific/Auckland", "(UTC+12:00) Auckland, Wellington"),
    ("Etc/GMT-12", "(UTC+12:00) Coordinated Universal Time+12"),
    ("Pacific/Fiji", "(UTC+12:00) Fiji"),
    ("Pacific/Chatham", "(UTC+12:45) Chatham Islands"),
    ("Pacific/Tongatapu", "(UTC+13:00) Nuku'alofa"),
    ("Pacific/Apia", "(UTC+13:00) Samoa"),
    ("Pacific/Kiritimati", "(UTC+14:00) Kiritimati Island"),
]

ZONE_COUNT = 102

FIELDS = [
    ("ID", "integer", 0),
    ("NAME", "string", 100),
    ("STD_BIAS", "integer", 0),
    ("STD_MONTH", "integer", 0),
    ("STD_DAY_OF_WEEK", "integer", 0),
    ("STD_DAY", "integer", 0),
    ("STD_HOUR", "integer", 0),
    ("STD_MIN", "integer", 0),
    ("DLT_BIAS", "integer", 0),
    ("DLT_MONTH", "integer", 0),
    ("DLT_DAY_OF_WEEK", "integer", 0),
    ("DLT_DAY", "integer", 0),
    ("DLT_HOUR", "integer", 0),
    ("DLT_MIN", "integer", 0),
]


class TableError(Exception):
    pass


def offset_at(zone, instant):
    """UTC offset of zone at a UTC instant, in whole minutes."""
    off = instant.astimezone(zone).utcoffset()
    return int(off.total_seconds()) // 60


def transitions(zone, year):
    """Offset changes whose pre-switch wall clock falls in year.

    Returns (utc instant, minutes before, minutes after) tuples in time order.
    Hourly stepping is enough: no zone switches twice within an hour; each hit
    is then narrowed down to the second.
    """
    start = datetime(year - 1, 12, 30, tzinfo=timezone.utc)
    end = datetime(year + 1, 1, 2, tzinfo=timezone.utc)
    step = timedelta(hours=1)
    found = []
    t = start
    prev = offset_at(zone, t)
    while t < end:
        nxt_t = t + step
        cur = offset_at(zone, nxt_t)
        if cur != prev:
            lo, hi = t, nxt_t
            while hi - lo > timedelta(seconds=1):
                mid = lo + (hi - lo) / 2
                if offset_at(zone, mid) == prev:
                    lo = mid
                else:
                    hi = mid
            wall = hi + timedelta(minutes=prev)
            if wall.year == year:
                found.append((hi, prev, cur))
        prev = cur
        t = nxt_t
    return found


def day_rule(wall):
    """(month, day of week 0=Sunday, occurrence 1..4 or 5=last, hour, minute)."""
    dow = (wall.weekday() + 1) % 7
    days_in_month = calendar.monthrange(wall.year, wall.month)[1]
    occurrence = 5 if wall.day + 7 > days_in_month else (wall.day - 1) // 7 + 1
    return (wall.month, dow, occurrence, wall.hour, wall.minute)


def zone_rule(name, year):
    """Standard offset and daylight rules of zone name for year.

    Returns (std_minutes, dst_delta_minutes, start_rule, end_rule); the rules
    are None and the delta 0 for a zone without daylight time that year.
    """
    zone = zoneinfo.ZoneInfo(name)
    changes = transitions(zone, year)
    if not changes:
        mid_year = datetime(year, 7, 1, tzinfo=timezone.utc)
        return offset_at(zone, mid_year), 0, None, None
    if len(changes) != 2:
        raise TableError(f"{name}: {len(changes)} offset changes in {year}, "
                         "expected 0 or 2")
    ups = [c for c in changes if c[2] > c[1]]
    downs = [c for c in changes if c[2] < c[1]]
    if len(ups) != 1 or len(downs) != 1:
        raise TableError(f"{name}: offset changes in {year} are not one "
                         "switch forward and one back")
    (up_at, std, dst), (down_at, dst2, std2) = ups[0], downs[0]
    if (std, dst) != (std2, dst2):
        raise TableError(f"{name}: the offsets of {year} do not pair up "
                         f"({std}/{dst} forward, {dst2}/{std2} back)")
    start = day_rule(up_at + timedelta(minutes=std))
    end = day_rule(down_at + timedelta(minutes=dst))
    return std, dst - std, start, end


def parse_display_offset(text):
    m = re.match(r"\(UTC(?:([+-])(\d\d):(\d\d))?\) \S", text)
    if not m:
        raise TableError(f"display text {text!r} does not start with (UTC±hh:mm)")
    if m.group(1) is None:
        return 0
    minutes = int(m.group(2)) * 60 + int(m.group(3))
    return minutes if m.group(1) == "+" else -minutes


def build_rows(year):
    if len(ZONES) != ZONE_COUNT:
        raise TableError(f"ZONES has {len(ZONES)} entries, the program "
                         f"expects {ZONE_COUNT}")
    names = [z for z, _ in ZONES]
    if len(set(names)) != len(names):
        raise TableError("ZONES lists a zone twice")

    rows, warnings = [], []
    last_std = None
    for zone_id, (name, text) in enumerate(ZONES):
        std, delta, start, end = zone_rule(name, year)
        shown = parse_display_offset(text)
        if shown != std:
            raise TableError(f"{name}: standard offset in {year} is {std} "
                             f"minutes, display text says {shown}: {text!r}")
        if last_std is not None and std < last_std:
            raise TableError(f"{name}: out of order, standard offsets must "
                             "not decrease down the table")
        last_std = std

        # A rule read off one year is only a guess for the next ones (Ramadan,
        # "Sunday on or after" rules that happen to fall on the last Sunday);
        # say so rather than hide it.
        for other in (year - 1, year + 1):
            try:
                if zone_rule(name, other) != (std, delta, start, end):
                    warnings.append(f"{name}: {other} differs from the "
                                    f"{year} rule")
            except TableError as exc:
                warnings.append(f"{exc} (the {year} rule is used)")

        row = [zone_id, "", -std]
        if start is None:
            row += [0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]
        else:
            e_month, e_dow, e_day, e_hour, e_min = end
            s_month, s_dow, s_day, s_hour, s_min = start
            row += [e_month, e_dow, e_day, e_hour, e_min,
                    -delta,
                    s_month, s_dow, s_day, s_hour, s_min]
        rows.append(row)
    return rows, warnings


def render_tzi(rows):
    head = {
        "format": "novaset-memtable",
        "version": 1,
        "fields": [{"name": n, "type": t, "size": s, "tag": 0}
                   for n, t, s in FIELDS],
    }
    def dump(value):
        return json.dumps(value, ensure_ascii=False, separators=(",", ":"))
    # One row per line keeps regenerations reviewable as plain diffs.
    text = dump(head)[:-1] + ',"rows":[\n'
    text += ",\n".join(dump(r) for r in rows)
    text += "\n]}\n"
    json.loads(text)  # guard against a broken hand-built envelope
    return text


def render_names():
    return "".join(f"TimeZone{i}={text}\n" for i, (_, text) in enumerate(ZONES))


def tzdata_version():
    for base in zoneinfo.TZPATH:
        try:
            with open(Path(base) / "tzdata.zi", encoding="utf-8") as f:
                first = f.readline().strip()
            if first.startswith("# version "):
                return first[len("# version "):]
        except OSError:
            continue
    return "unknown"


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--out-dir", type=Path, default=ROOT / "data",
                    help="folder for the output files (default: data/)")
    ap.add_argument("--check", action="store_true",
                    help="compare with the existing files, write nothing")
    args = ap.parse_args(argv)

    try:
        rows, warnings = build_rows(REFERENCE_YEAR)
    except (TableError, zoneinfo.ZoneInfoNotFoundError) as exc:
        print(f"make_tzi: {exc}", file=sys.stderr)
        return 1
    for w in warnings:
        print(f"make_tzi: note: {w}", file=sys.stderr)

    outputs = {
        args.out_dir / TZI_NAME: render_tzi(rows),
        args.out_dir / NAMES_NAME: render_names(),
    }
    stale = []
    for path, text in outputs.items():
        try:
            current = path.read_text(encoding="utf-8")
        except OSError:
            current = None
        if current == text:
            continue
        stale.append(path)
        if not args.check:
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_bytes(text.encode("utf-8"))

    dst_zones = sum(1 for r in rows if r[8] != 0)
    print(f"make_tzi: tzdata {tzdata_version()}, year {REFERENCE_YEAR}, "
          f"{len(rows)} zones ({dst_zones} with daylight time)")
    if args.check:
        for path in stale:
            print(f"make_tzi: out of date: {path}", file=sys.stderr)
        return 1 if stale else 0
    for path in stale:
        print(f"make_tzi: wrote {path}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
