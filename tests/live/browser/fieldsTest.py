#!/usr/bin/python3
"""The page's fields and gestures as an artist's hand meets them, in headless
Chromium against `nqpreview --serve`, with the harness of pageTest.py:

    /usr/bin/python3 fieldsTest.py --nqpreview build/gcc/preview/nqpreview \\
        --library build/gcc/shader/nq_rampReflection.so --examples examples \\
        [unittest arguments]

Typing then Tab or a click on another control, EV, numbers as typed, the
wheel and the arrows, a drag that Shift, Delete or Esc meets midway, stops
at one place. Every case checks the server's whole document: a value that
changed where it should not fails it as a value that did not change where
it should.
"""
import copy
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artistTest  # noqa: E402
from artistTest import ramp_in  # noqa: E402
from pageTest import eventually, material_of  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.actions.wheel_input import ScrollOrigin  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

SELECT_ALL = (Keys.CONTROL, 'a')
SHIFT = 8  # the Shift bit of a CDP input event's modifiers


def key_color(index, color):
    def change(document):
        ramp_in(document)[index]['color'] = color
    return change


def key_position(index, position):
    def change(document):
        ramp_in(document)[index]['position'] = position
    return change


def argument(name, value):
    def change(document):
        material_of(document)['arguments'][name] = value
    return change


def stage(name, value):
    def change(document):
        document['stage'][name] = value
    return change


def removed_key(index):
    def change(document):
        del ramp_in(document)[index]
    return change


def scene_and_stage(document):
    return {'scene': document['scene'], 'stage': document['stage']}


class FieldsTestCase(artistTest.ArtistTestCase):

    def fresh(self):
        """The scene as loaded, on the server and on a page opened again."""
        self.server.call('PUT', '/api/document', scene_and_stage(self.original))
        self.reopen()
        self.wait_for_ball_of(self.server.document()['revision'])

    def expect(self, *changes, what):
        """The server's document once it is the original with the changes
        made, and nothing else changed."""
        expected = scene_and_stage(copy.deepcopy(self.original))
        for change in changes:
            change(expected)
        return self.wait_for_document(lambda d: scene_and_stage(d) == expected, what)

    def message(self, key):
        return self.attribute(f'[data-error="{key}"]', 'textContent')

    def mouse(self, kind, x, y, modifiers=0):
        """One event of the left button, straight through the browser's
        input, so that a drag can be held across calls."""
        self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
            'type': kind, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1,
            'modifiers': modifiers, 'buttons': 0 if kind == 'mouseReleased' else 1})

    def stop_centre(self, index):
        left, top, right, bottom = self.rect(f'#rampEditor .stop[data-index="{index}"]')
        return (left + right) / 2, (top + bottom) / 2

    def bar_width(self):
        left, _, right, _ = self.rect('#rampEditor .bar')
        return right - left

    def selected_key(self):
        return self.attribute('#rampEditor .stop.selected', 'data-index')


class TypingTest(FieldsTestCase):

    def test_tab_walks_the_fields_and_each_commits_its_own_value(self):
        # (the field typed in first, the strokes, the document after them);
        # Tab into a field selects its text, as typing over it wants.
        cases = [
            ('default/ramp/1/color/r', ['0.9', Keys.TAB, '0.2', Keys.TAB, '0.1', Keys.ENTER],
             [key_color(1, [0.9, 0.2, 0.1])]),
            ('stage/width', ['320', Keys.TAB, '240', Keys.TAB, '4', Keys.TAB],
             [stage('width', 320), stage('height', 240), stage('samplesPerPixel', 4)]),
            ('default/roughness', ['0.3', Keys.TAB, '4', Keys.ENTER],
             [argument('roughness', 0.3), argument('samples', 4)]),
        ]
        for first, strokes, changes in cases:
            with self.subTest(first):
                self.fresh()
                self.type_into(first, SELECT_ALL, *strokes)
                self.expect(*changes, what=f'{first}: {strokes}')

    def test_typed_text_then_a_click_commits_the_text_and_the_click_acts(self):
        # (field, typed, the control clicked, the document after both)
        cases = [
            ('default/roughness', '0.3', '[data-key="default/rampOnly"]',
             [argument('roughness', 0.3), argument('rampOnly', True)]),
            ('default/ramp/1/color/r', '0.9', '[data-key="remove/2"]',
             [key_color(1, [0.9, 0.75, 1]), removed_key(2)]),
            ('default/ramp/0/position', '0.2', '[data-key="stage/ground"]',
             [key_position(0, 0.2), stage('ground', False)]),
            ('stage/width', '320', '[data-key="stage/secondSphere"]',
             [stage('width', 320), stage('secondSphere', False)]),
            ('default/samples', '4', '#flipKeys',
             [argument('samples', 4), key_position(0, 1), key_position(2, 0)]),
        ]
        for field, typed, control, changes in cases:
            with self.subTest(field=field, control=control):
                self.fresh()
                self.type_into(field, SELECT_ALL, typed)
                self.find(control).click()
                self.expect(*changes, what=f'{typed} in {field}, then {control}')

    def test_a_click_on_a_stop_after_typing_selects_its_key(self):
        self.type_into('default/samples', SELECT_ALL, '4')
        self.stops()[2].click()
        self.expect(argument('samples', 4), what='samples 4')
        eventually(lambda: self.selected_key() == '2', 'key 2 selected')
        eventually(lambda: 'selected' in (self.attribute('#keyList .key[data-index="2"]', 'class')
                                          or ''), 'its row selected')

    def test_a_new_ev_scales_the_color_once(self):
        self.put_ramp([{'position': 0, 'color': [1, 0.55, 0.25]},
                       {'position': 1, 'color': [0.2, 0.1, 0.05]}])
        revision = self.server.document()['revision']
        self.stops()[1].click()
        ev = 'default/ramp/1/color/stops'
        eventually(lambda: self.attribute(self.field(ev), 'value') == '0', 'EV 0')
        self.type_into(ev, SELECT_ALL, '2', Keys.ENTER, Keys.TAB)
        # Leaving the field after Enter commits nothing more: the next edit
        # is the one revision after it.
        self.type_into('default/roughness', SELECT_ALL, '0.3', Keys.TAB)
        after = self.wait_for_document(
            lambda d: material_of(d)['arguments']['roughness'] == 0.3, 'roughness 0.3')
        self.assertEqual(ramp_in(after)[1]['color'], [0.8, 0.4, 0.2])
        self.assertEqual(after['revision'], revision + 2)
        for color in ([0.8, 0.4, 0.2], [0.2, 0.1, 0.05]):
            self.press(Keys.CONTROL, key='z')
            self.wait_for_document(lambda d: ramp_in(d)[1]['color'] == color, f'undone: {color}')


class NumbersTest(FieldsTestCase):

    def test_what_a_typed_text_gives(self):
        # (field, typed, the document after it or None: refused, with the
        # message beside the field and the typed text kept)
        cases = [
            ('default/ramp/1/position', '0,4', [key_position(1, 0.4)]),
            ('default/ramp/1/position', '1/4', [key_position(1, 0.25)]),
            ('default/roughness', '0.1+0.2', [argument('roughness', 0.3)]),
            ('default/roughness', '1,5', [argument('roughness', 1.5)]),
            ('default/roughness', 'abc', None),
            ('default/samples', '2.5', None),
            ('stage/width', '1,000', None),
        ]
        for field, typed, changes in cases:
            with self.subTest(field=field, typed=typed):
                self.fresh()
                error = '/'.join(field.split('/')[:4]) if 'ramp' in field else field
                self.type_into(field, SELECT_ALL, typed, Keys.TAB)
                if changes is not None:
                    self.expect(*changes, what=f'{typed} in {field}')
                    continue
                eventually(lambda: self.message(error), f'a message for {typed}')
                self.assertIn(typed, self.message(error))
                self.assertEqual(self.attribute(self.field(field), 'value'), typed)
                self.assertIn('invalid', self.attribute(self.field(field), 'class'))
                self.assertEqual(scene_and_stage(self.server.document()),
                                 scene_and_stage(self.original))
                self.type_into(field, Keys.ESCAPE)
                eventually(lambda: self.message(error) == '', 'Esc takes the message away')
                self.assertNotIn('invalid', self.attribute(self.field(field), 'class'))

    def test_the_wheel_scrolls_and_changes_no_field(self):
        roughness = self.find(self.field('default/roughness'))
        roughness.click()
        for _ in range(3):
            ActionChains(self.browser).scroll_from_origin(
                ScrollOrigin.from_element(roughness), 0, 100).perform()
        self.press(key=Keys.TAB)
        # Then an edit of its own: the wheel left nothing to commit before it.
        self.type_into('default/samples', SELECT_ALL, '4', Keys.TAB)
        self.expect(argument('samples', 4), what='samples 4, the roughness as it was')
        self.assertEqual(self.attribute(self.field('default/roughness'), 'value'), '0.08')

    def test_arrows_step_by_the_fields_own_step(self):
        # (field, keys, the document after them)
        cases = [
            ('default/roughness', [Keys.ARROW_UP], [argument('roughness', 0.09)]),
            ('default/roughness', [Keys.ARROW_DOWN, Keys.ARROW_DOWN],
             [argument('roughness', 0.06)]),
            ('default/roughness', [(Keys.SHIFT, Keys.ARROW_UP)], [argument('roughness', 0.18)]),
            ('default/samples', [Keys.ARROW_DOWN], [argument('samples', 7)]),
            ('default/ramp/1/position', [(Keys.SHIFT, Keys.ARROW_UP)], [key_position(1, 0.6)]),
            ('default/ramp/2/position', [Keys.ARROW_UP], []),
            ('stage/width', [Keys.ARROW_UP], [stage('width', 641)]),
        ]
        for field, keys, changes in cases:
            with self.subTest(field=field, keys=keys):
                self.fresh()
                self.type_into(field, *keys)
                self.type_into('stage/depth', SELECT_ALL, '3', Keys.TAB)
                self.expect(*changes, stage('depth', 3), what=f'{keys} in {field}')

    def test_saturation_and_value_outside_their_range_are_refused_and_marked(self):
        self.put_ramp([{'position': 0, 'color': [1, 0.55, 0.25]},
                       {'position': 1, 'color': [-1, -0.11, 1]}])
        document = self.server.document()
        self.stops()[1].click()
        saturation, value = 'default/ramp/1/color/s', 'default/ramp/1/color/v'
        eventually(lambda: self.attribute(self.field(saturation), 'value') == '2', 'S 2 shown')
        self.assertIn('outside', self.attribute(self.field(saturation), 'class'))
        self.assertIn('negative', self.attribute(self.field(saturation), 'title'))
        for field, typed in [(saturation, '1.5'), (saturation, '-0.5'), (value, '-1')]:
            with self.subTest(field=field, typed=typed):
                self.type_into(field, SELECT_ALL, typed, Keys.ENTER)
                eventually(lambda: self.message('default/ramp/1/color'), 'the message')
                self.assertIn('invalid', self.attribute(self.field(field), 'class'))
                self.type_into(field, Keys.ESCAPE)
                eventually(lambda: self.message('default/ramp/1/color') == '', 'no message')
        self.assertEqual(scene_and_stage(self.server.document()), scene_and_stage(document))
        # S 1 at the color's hue, 213.3°: no channel below 0, the largest 1.
        self.type_into(saturation, SELECT_ALL, '1', Keys.ENTER)
        self.wait_for_document(lambda d: all(abs(c - e) < 1e-4 for c, e in zip(
            ramp_in(d)[1]['color'], [0, 0.445, 1])), 'S 1 taken')
        eventually(lambda: 'outside' not in self.attribute(self.field(saturation), 'class'),
                   'no mark at 1')


class GestureTest(FieldsTestCase):

    def test_shift_pressed_or_let_go_midway_moves_the_key_from_where_it_is(self):
        x, y = self.stop_centre(1)
        width = self.bar_width()
        self.mouse('mousePressed', x, y, SHIFT)
        # (pixels moved, Shift held, the key's place after, to within rounding)
        steps = [(50, True, 0.5 + 0.1 * 50 / width), (1, False, 0.5 + (0.1 * 50 + 1) / width),
                 (40, False, 0.5 + (0.1 * 50 + 41) / width),
                 (30, True, 0.5 + (0.1 * 80 + 41) / width)]
        for moved, shift, place in steps:
            with self.subTest(moved=moved, shift=shift):
                x += moved
                self.mouse('mouseMoved', x, y, SHIFT if shift else 0)
                self.wait_for_document(
                    lambda d: abs(ramp_in(d)[1]['position'] - place) <= 0.0011,
                    f'key 1 near {place:.4f}')
        self.mouse('mouseReleased', x, y)
        self.wait_for_dragged_key(1)

    def test_delete_midway_ends_the_drag_and_removes_the_dragged_key_alone(self):
        x, y = self.stop_centre(1)
        width = self.bar_width()
        self.mouse('mousePressed', x, y)
        self.mouse('mouseMoved', x - width / 8, y)
        self.mouse('mouseMoved', x - width / 4, y)
        self.wait_for_document(lambda d: ramp_in(d)[1]['position'] < 0.3, 'the drag')
        self.press(key=Keys.DELETE)
        self.expect(removed_key(1), what='key 1 removed, the others where they were')
        for step in range(1, 6):
            self.mouse('mouseMoved', x - width / 4 + 10 * step, y)
        self.mouse('mouseReleased', x - width / 4 + 50, y)
        after = self.expect(removed_key(1), what='no other key moved by the rest of the drag')
        eventually(lambda: len(self.stops()) == 2, 'two stops')
        # Two steps: the removal, then the drag.
        self.press(Keys.CONTROL, key='z')
        back = self.wait_for_document(lambda d: len(ramp_in(d)) == 3, 'the key back')
        self.assertLess(ramp_in(back)[1]['position'], 0.3)
        self.assertGreater(back['revision'], after['revision'])
        self.press(Keys.CONTROL, key='z')
        self.expect(what='the drag undone')

    def test_undo_midway_ends_the_drag(self):
        self.type_into('default/samples', SELECT_ALL, '4', Keys.TAB)
        self.expect(argument('samples', 4), what='samples 4')
        x, y = self.stop_centre(1)
        width = self.bar_width()
        self.mouse('mousePressed', x, y)
        self.mouse('mouseMoved', x - width / 4, y)
        self.wait_for_document(lambda d: ramp_in(d)[1]['position'] < 0.3, 'the drag')
        self.press(Keys.CONTROL, key='z')
        self.expect(argument('samples', 4), what='the drag undone')
        self.mouse('mouseMoved', x - width / 8, y)
        self.mouse('mouseReleased', x - width / 8, y)
        self.expect(argument('samples', 4), what='the drag moves nothing after the undo')

    def test_stops_at_one_place_are_picked_in_turn(self):
        # Four keys at 0.5 take the three lanes: keys 3 and 4 share the last.
        tied = [{'position': 0.5, 'color': [c, 0.5, 0.5]} for c in (0.1, 0.2, 0.3, 0.4)]
        self.put_ramp([{'position': 0, 'color': [1, 0, 0]}, *tied,
                       {'position': 1, 'color': [0, 0, 1]}])
        x, y = self.stop_centre(4)
        self.assertEqual(self.stop_centre(3), (x, y))
        picked = [None]
        for _ in range(4):
            self.mouse('mousePressed', x, y)
            self.mouse('mouseReleased', x, y)
            picked.append(eventually(lambda: (lambda index: index if index != picked[-1]
                                              else None)(self.selected_key()),
                                     'another key picked'))
        self.assertEqual(picked[1:], ['4', '3', '4', '3'], 'the one on top first, then in turn')


def main():
    artistTest.main()


if __name__ == '__main__':
    main()
