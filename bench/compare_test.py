#!/usr/bin/env python3
"""Checks how the side-by-side benchmark reads a client's WAYLAND_DEBUG
lines: the window's surface only, a real buffer only, the white area's wide
buffer on whichever surface carries it, and a clock that wraps at 2^32
microseconds."""

import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import compare  # noqa: E402

WRAP = 1 << 32


def stamp(us):
    """libwayland's "[MS.US]" for a time in microseconds modulo 2^32."""
    us %= WRAP
    return f"[{us // 1000:7d}.{us % 1000:03d}]"


def lines(launched, events):
    return [f"{stamp(launched + at)} {text}" for at, text in events]


WINDOW = (100, " -> xdg_wm_base@6.get_xdg_surface(new id xdg_surface@8, wl_surface@3)")


class FirstCommitTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the window's first buffer",
             [WINDOW, (200, " -> wl_surface@3.attach(wl_buffer@11, 0, 0)"),
              (250, " -> wl_surface@3.commit()")], 250e-6),
            ("a cursor's buffer and a commit without one do not count",
             [(50, " -> wl_surface@4.attach(wl_buffer@9, 0, 0)"),
              (60, " -> wl_surface@4.commit()"), WINDOW,
              (300, " -> wl_surface@3.commit()"),
              (400, " -> wl_surface@3.attach(nil, 0, 0)"),
              (500, " -> wl_surface@3.commit()"),
              (600, " -> wl_surface@3.attach(wl_buffer@12, 0, 0)"),
              (700, " -> wl_surface@3.commit()")], 700e-6),
            ("events from the compositor are not the client's requests",
             [WINDOW, (200, "wl_surface@3.attach(wl_buffer@11, 0, 0)"),
              (210, "wl_surface@3.commit()")], None),
            ("no buffer at all", [WINDOW, (300, " -> wl_surface@3.commit()")], None),
        ]
        # Launched just before the microsecond count wraps, and well after.
        for launched in (WRAP - 150, 123_456_789):
            for name, events, expected in cases:
                with self.subTest(name, launched=launched):
                    found = compare.first_commit(lines(launched, events), launched % WRAP)
                    if expected is None:
                        self.assertIsNone(found)
                    else:
                        self.assertAlmostEqual(found, expected, places=9)


POOL = " -> wl_shm_pool@9.create_buffer(new id wl_buffer@{}, 0, {}, {}, {}, 0)"


class FirstWideCommitTest(unittest.TestCase):
    def test_cases(self):
        cases = [
            ("the area's buffer on a subsurface, after the background's pixel",
             [WINDOW, (100, POOL.format(11, 1, 1, 4)),
              (150, " -> wl_surface@3.attach(wl_buffer@11, 0, 0)"),
              (160, " -> wl_surface@3.commit()"),
              (200, POOL.format(12, 640, 480, 2560)),
              (300, " -> wl_surface@5.attach(wl_buffer@12, 0, 0)"),
              (350, " -> wl_surface@5.commit()")], 350e-6),
            ("one full-screen buffer on the window",
             [WINDOW, (100, POOL.format(11, 1920, 1080, 7680)),
              (150, " -> wl_surface@3.attach(wl_buffer@11, 0, 0)"),
              (200, " -> wl_surface@3.commit()")], 200e-6),
            ("a wide buffer made but a narrow one committed, then taken off",
             [(100, POOL.format(11, 640, 480, 2560)), (110, POOL.format(12, 24, 24, 96)),
              (150, " -> wl_surface@5.attach(wl_buffer@12, 0, 0)"),
              (160, " -> wl_surface@5.commit()"),
              (170, " -> wl_surface@5.attach(wl_buffer@11, 0, 0)"),
              (180, " -> wl_surface@5.attach(nil, 0, 0)"),
              (190, " -> wl_surface@5.commit()")], None),
            ("the compositor's events are no requests",
             [(100, POOL.format(11, 640, 480, 2560)),
              (150, "wl_surface@5.attach(wl_buffer@11, 0, 0)"),
              (160, "wl_surface@5.commit()")], None),
        ]
        for launched in (WRAP - 150, 123_456_789):
            for name, events, expected in cases:
                with self.subTest(name, launched=launched):
                    found = compare.first_wide_commit(lines(launched, events), launched % WRAP)
                    if expected is None:
                        self.assertIsNone(found)
                    else:
                        self.assertAlmostEqual(found, expected, places=9)


if __name__ == "__main__":
    unittest.main()
