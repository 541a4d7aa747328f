"""Reads a window of the app as assistive technologies see it.

Runs as a long-lived helper of e2e/lib/accessibility.mjs: each line on
standard input is a JSON request {"pid": N, "title": "regex"}; the answer is
one JSON line holding the accessible tree of the app's shown top-level
window whose name matches, or null when there is none. Each node carries its
role, name, text, whether it is enabled, and its box on the screen.
"""

import json
import re
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

TEXT_ROLES = {"paragraph", "section", "label", "static", "entry", "combo box", "list item", "heading", "status bar", "alert"}


def text_of(node):
    try:
        if "Text" not in node.get_interfaces():
            return None
        return Atspi.Text.get_text(node, 0, -1)
    except Exception:
        return None


def read(node):
    states = node.get_state_set()
    box = node.get_extents(Atspi.CoordType.SCREEN)
    role = node.get_role_name()
    children = []
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            children.append(read(child))
    return {
        "role": role,
        "name": node.get_name() or "",
        "text": text_of(node) if role in TEXT_ROLES else None,
        "enabled": states.contains(Atspi.StateType.ENABLED),
        "showing": states.contains(Atspi.StateType.SHOWING),
        "box": [box.x, box.y, box.width, box.height],
        "children": children,
    }


def window(pid, title):
    desktop = Atspi.get_desktop(0)
    pattern = re.compile(title)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is None or app.get_process_id() != pid:
            continue
        # Read afresh each time: nothing here runs the loop that would keep
        # a cache up to date.
        app.clear_cache()
        for frame_index in range(app.get_child_count()):
            frame = app.get_child_at_index(frame_index)
            if frame is None or not pattern.search(frame.get_name() or ""):
                continue
            if frame.get_state_set().contains(Atspi.StateType.SHOWING):
                return read(frame)
    return None


for line in sys.stdin:
    request = json.loads(line)
    try:
        answer = {"tree": window(request["pid"], request["title"])}
    except Exception as error:  # a window closing while it is read
        answer = {"error": str(error)}
    sys.stdout.write(json.dumps(answer, ensure_ascii=False) + "\n")
    sys.stdout.flush()
