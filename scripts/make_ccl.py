#!/usr/bin/env python3
"""Generate the Contact ID code list (data/devoDERodezeza.ccl) and its English texts.

Usage (from anywhere; paths default to the repository's data/ folder):

    python3 scripts/make_ccl.py              # write both outputs
    python3 scripts/make_ccl.py --check      # only verify the list is up to date
    python3 scripts/make_ccl.py --out-dir D  # write into folder D instead of data/
    python3 scripts/make_ccl.py --lng-part F # also write the English lines to file F

Outputs:

* devoDERodezeza.ccl - the in-memory table file (JSON, "novaset-memtable" version 1)
  with one row per code: "ID" (qualifier digit + three-digit event code), "CODE"
  (the event code) and "TYPE" ("1" new event, "3" restore). Captions are not stored:
  the program takes them from the messages "Cid<ID>" of the current language.
* with --lng-part: "Cid<ID>=<description>" lines for the English language file
  (data/Localization/English.lng holds them in its Contact ID block).

The output depends on nothing but this script, so re-running it gives the same bytes.
"""

import argparse
import json
import os
import sys


def spans(*items):
    out = []
    for item in items:
        if isinstance(item, tuple):
            out.extend(range(item[0], item[1] + 1))
        else:
            out.append(item)
    return out


NEW_EVENT_CODES = spans(
    100, 101, 102, (110, 118), (120, 125), (130, 147), (150, 163), (200, 206), 210,
    (300, 313), (320, 327), (330, 339), (341, 344), (350, 357), (360, 363), 365, 366,
    (368, 378), (380, 389), (391, 393), (400, 409), (411, 416), (420, 434), 441, 442,
    (450, 459), (461, 466), 470, 501, (520, 527), 531, 532, (551, 553), (570, 577),
    (600, 609), (611, 616), (621, 632), 641, 642, (651, 654))

RESTORE_CODES = spans(
    100, 101, 102, (110, 117), (120, 125), (130, 147), (150, 159), 161, 162, 163,
    (200, 206), (300, 313), (320, 327), (330, 339), (341, 344), (350, 357), (360, 363),
    (365, 378), (380, 389), (391, 393), (400, 409), 450, 451, 452, 456, 570, 602, 625, 628)

# What happened, for the event codes (new event). Restores add " restore" unless a
# text of their own is given below.
EVENTS = {
    100: "Medical emergency", 101: "Personal emergency", 102: "Fail to report in",
    110: "Fire alarm", 111: "Smoke detector alarm", 112: "Combustion alarm",
    113: "Water flow alarm", 114: "Heat detector alarm", 115: "Fire pull station",
    116: "Duct detector alarm", 117: "Flame detector alarm", 118: "Fire near alarm",
    120: "Panic alarm", 121: "Duress", 122: "Silent panic alarm", 123: "Audible panic alarm",
    124: "Duress - access granted", 125: "Duress - egress granted",
    130: "Burglary alarm", 131: "Perimeter alarm", 132: "Interior alarm",
    133: "24-hour burglary alarm", 134: "Entry/exit alarm", 135: "Day/night alarm",
    136: "Outdoor alarm", 137: "Tamper alarm", 138: "Burglary near alarm",
    139: "Intrusion verified", 140: "General alarm", 141: "Polling loop open alarm",
    142: "Polling loop short alarm", 143: "Expansion module failure alarm",
    144: "Sensor tamper alarm", 145: "Expansion module tamper alarm",
    146: "Silent burglary alarm", 147: "Sensor supervision failure",
    150: "24-hour non-burglary alarm", 151: "Gas detected", 152: "Refrigeration alarm",
    153: "Loss of heat", 154: "Water leakage", 155: "Foil break",
    156: "Day trouble", 157: "Low bottled gas level", 158: "High temperature",
    159: "Low temperature", 160: "Auxiliary alarm", 161: "Loss of air flow",
    162: "Carbon monoxide detected", 163: "Tank level alarm",
    200: "Fire supervisory", 201: "Low water pressure", 202: "Low CO2 level",
    203: "Gate valve sensor", 204: "Low water level", 205: "Pump activated",
    206: "Pump failure", 210: "Supervisory trouble",
    300: "System trouble", 301: "Mains power loss", 302: "Low system battery",
    303: "RAM checksum bad", 304: "ROM checksum bad", 305: "System reset",
    306: "Panel programming changed", 307: "Self-test failure", 308: "System shutdown",
    309: "Battery test failure", 310: "Ground fault", 311: "Battery missing or dead",
    312: "Power supply overcurrent", 313: "Engineer reset",
    320: "Sounder/relay trouble", 321: "Bell 1 trouble", 322: "Bell 2 trouble",
    323: "Alarm relay trouble", 324: "Trouble relay trouble", 325: "Reversing relay trouble",
    326: "Notification circuit 3 trouble", 327: "Notification circuit 4 trouble",
    330: "System peripheral trouble", 331: "Polling loop open", 332: "Polling loop short",
    333: "Expansion module failure", 334: "Repeater failure",
    335: "Local printer out of paper", 336: "Local printer failure",
    337: "Expansion module DC loss", 338: "Expansion module low battery",
    339: "Expansion module reset", 341: "Expansion module tamper",
    342: "Expansion module mains loss", 343: "Expansion module self-test failure",
    344: "Radio receiver jamming",
    350: "Communication trouble", 351: "Telephone line 1 fault",
    352: "Telephone line 2 fault", 353: "Long-range radio fault",
    354: "Failure to communicate event", 355: "Loss of radio supervision",
    356: "Loss of central polling", 357: "Long-range radio antenna problem",
    360: "Communication path trouble", 361: "Mobile network fault",
    362: "IP network fault", 363: "Backup path fault", 365: "Modem fault",
    366: "SIM card fault", 367: "Mobile data connection fault",
    368: "Low mobile signal", 369: "Antenna fault",
    370: "Protection loop trouble", 371: "Protection loop open",
    372: "Protection loop short", 373: "Fire loop trouble", 374: "Exit error alarm",
    375: "Panic zone trouble", 376: "Hold-up zone trouble", 377: "Swinger trouble",
    378: "Cross-zone trouble",
    380: "Sensor trouble", 381: "Loss of radio sensor supervision",
    382: "Loss of bus sensor supervision", 383: "Sensor tamper",
    384: "Radio sensor low battery", 385: "Smoke detector high sensitivity",
    386: "Smoke detector low sensitivity", 387: "Intrusion detector high sensitivity",
    388: "Intrusion detector low sensitivity", 389: "Sensor self-test failure",
    391: "Sensor watch trouble", 392: "Drift compensation error", 393: "Maintenance alert",
    411: "Callback request", 412: "Remote access successful",
    413: "Remote access failed", 414: "System shutdown command received",
    415: "Dialer shutdown command received", 416: "Successful upload",
    420: "Access control event", 421: "Access denied", 422: "Access granted to user",
    423: "Forced access", 424: "Egress denied", 425: "Egress granted",
    426: "Access door propped open", 427: "Door status monitor trouble",
    428: "Request-to-exit trouble", 429: "Access programming mode entered",
    430: "Access programming mode left", 431: "Access threat level changed",
    432: "Access relay failure", 433: "Request-to-exit shunt",
    434: "Door status monitor shunt",
    453: "Failed to open", 454: "Failed to close", 455: "Automatic arming failed",
    457: "Exit error by user", 458: "User on premises", 459: "Recent closing",
    461: "Wrong code entered", 462: "Valid code entered", 463: "Re-arming after alarm",
    464: "Automatic arming time extended", 465: "Panic alarm reset",
    466: "Service staff on premises", 470: "Partial closing",
    501: "Access reader disabled",
    520: "Sounder/relay disabled", 521: "Bell 1 disabled", 522: "Bell 2 disabled",
    523: "Alarm relay disabled", 524: "Trouble relay disabled",
    525: "Reversing relay disabled", 526: "Notification circuit 3 disabled",
    527: "Notification circuit 4 disabled", 531: "Module added", 532: "Module removed",
    551: "Dialer disabled", 552: "Radio transmitter disabled",
    553: "Remote upload/download disabled",
    570: "Zone or sensor bypass", 571: "Fire zone bypass", 572: "24-hour zone bypass",
    573: "Burglary zone bypass", 574: "Group bypass", 575: "Swinger bypass",
    576: "Access zone shunt", 577: "Access point bypass",
    600: "Test report", 601: "Manual test report", 602: "Periodic test report",
    603: "Periodic radio transmission", 604: "Fire test", 605: "Status report follows",
    606: "Listen-in follows", 607: "Walk test mode", 608: "Periodic test with trouble",
    609: "Video transmitter active", 611: "Point tested OK", 612: "Point not tested",
    613: "Intrusion zone walk-tested", 614: "Fire zone walk-tested",
    615: "Panic zone walk-tested", 616: "Service request",
    621: "Event log reset", 622: "Event log 50% full", 623: "Event log 90% full",
    624: "Event log overflow", 625: "Time/date reset", 626: "Time/date inaccurate",
    627: "Programming mode entered", 628: "Programming mode left",
    629: "32-hour event log marker", 630: "Schedule changed",
    631: "Exception schedule changed", 632: "Access schedule changed",
    641: "Senior watch trouble", 642: "Latch-key supervision",
    651: "Identification sent", 652: "Ready to arm", 653: "Not ready to arm",
    654: "System inactivity",
}

# Opening (new event) and closing (restore) texts of the arming codes.
ARMING = {
    400: ("Special opening", "Special closing"),
    401: ("Opening by user", "Closing by user"),
    402: ("Group opening", "Group closing"),
    403: ("Automatic opening", "Automatic closing"),
    404: ("Late opening", "Late closing"),
    405: ("Deferred opening", "Deferred closing"),
    406: ("Opening cancelled", "Closing cancelled"),
    407: ("Remote opening", "Remote closing"),
    408: ("Quick arming", "Quick arming ended"),
    409: ("Opening by key switch", "Closing by key switch"),
    441: ("Stay arming", "Stay arming ended"),
    442: ("Stay arming by key switch", "Stay arming by key switch ended"),
    450: ("Exceptional opening", "Exceptional closing"),
    451: ("Early opening", "Early closing"),
    452: ("Late opening", "Late closing"),
    456: ("Partial arming", "Partial arming ended"),
}

RESTORE_TEXTS = {
    570: "Zone or sensor bypass removed",
    602: "Periodic test report restore",
    625: "Time/date set",
    628: "Programming mode left (restore)",
}


def description(qualifier, code):
    if code in ARMING:
        return ARMING[code][0 if qualifier == 1 else 1]
    if qualifier == 3 and code in RESTORE_TEXTS:
        return RESTORE_TEXTS[code]
    text = EVENTS[code]
    return text if qualifier == 1 else text + " restore"


def rows():
    out = [(1, c) for c in NEW_EVENT_CODES] + [(3, c) for c in RESTORE_CODES]
    out.sort(key=lambda r: (r[1], r[0]))
    return out


def table_json(all_rows):
    fields = [
        {"name": "ID", "type": "string", "size": 4, "tag": 0},
        {"name": "CODE", "type": "string", "size": 3, "tag": 0},
        {"name": "TYPE", "type": "string", "size": 1, "tag": 0},
    ]
    head = json.dumps({"format": "novaset-memtable", "version": 1, "fields": fields}, separators=(",", ":"))
    body = ",\n".join(json.dumps(["%d%03d" % (q, c), "%03d" % c, str(q)], separators=(",", ":")) for q, c in all_rows)
    return head[:-1] + ',"rows":[\n' + body + "\n]}\n"


def lng_part(all_rows):
    lines = ["; Contact ID event codes (qualifier digit and event code)"]
    for q, c in all_rows:
        lines.append("Cid%d%03d=%s" % (q, c, description(q, c)))
    return "\n".join(lines) + "\n"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--out-dir", default=os.path.join(here, "..", "data"))
    parser.add_argument("--check", action="store_true")
    parser.add_argument("--lng-part")
    args = parser.parse_args()

    all_rows = rows()
    if len(NEW_EVENT_CODES) != 238 or len(RESTORE_CODES) != 148:
        sys.exit("code list has %d new-event and %d restore codes" % (len(NEW_EVENT_CODES), len(RESTORE_CODES)))
    for q, c in all_rows:
        if len(description(q, c)) > 50:
            sys.exit("description of %d%03d is longer than 50 characters" % (q, c))

    ccl = table_json(all_rows)
    ccl_file = os.path.join(args.out_dir, "devoDERodezeza.ccl")
    if args.check:
        with open(ccl_file, encoding="utf-8") as f:
            if f.read() != ccl:
                sys.exit(ccl_file + " is not up to date")
        print("up to date")
        return
    with open(ccl_file, "w", encoding="utf-8", newline="\n") as f:
        f.write(ccl)
    if args.lng_part:
        with open(args.lng_part, "w", encoding="utf-8", newline="\n") as f:
            f.write(lng_part(all_rows))
    print("%d codes written" % len(all_rows))


if __name__ == "__main__":
    main()
