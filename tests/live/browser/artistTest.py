#!/usr/bin/python3
"""The live page as a look-development artist uses it, in headless Chromium
against `nqpreview --serve`, with the harness of pageTest.py:

    /usr/bin/python3 artistTest.py --nqpreview build/gcc/preview/nqpreview \\
        --library build/gcc/shader/nq_rampReflection.so --examples examples \\
        [--screenshots FOLDER] [unittest arguments]

Fields that mean what they show, Esc during a drag, nudges that stop at 1,
the ball and the ramp on one screen, alpha over a checkerboard, the ramp
tools, 500 keys, the undo history across a reload, pictures while a key is
dragged. Every edit is checked on
the server (GET /api/document); every wait looks the page up afresh each
time it polls, so that an element redrawn meanwhile is only "not yet".
"""
import argparse
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import urllib.request
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import pageTest  # noqa: E402
from pageTest import PATIENCE, eventually, material_of  # noqa: E402
from selenium.common.exceptions import (NoSuchElementException,  # noqa: E402
                                        StaleElementReferenceException)
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

# The two light and dark squares of the page's checkerboard (style.css).
CHECKER = (0x9a, 0x66)


def ramp_in(document):
    """The material's keys; none while the ramp is unset."""
    return material_of(document)['arguments'].get('ramp', [])


def png_pixels(data):
    """(width, height, rows of channel bytes, channels) of an 8-bit RGB or
    RGBA PNG, as the browser and nqpreview write them."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise AssertionError('not a PNG')
    at, compressed = 8, b''
    while at < len(data):
        length, kind = struct.unpack('>I4s', data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b'IHDR':
            width, height, depth, color_type, _, _, interlace = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            compressed += body
        at += 12 + length
    if depth != 8 or color_type not in (2, 6) or interlace:
        raise AssertionError(f'unexpected PNG: depth {depth}, color type {color_type}')
    channels = 4 if color_type == 6 else 3
    raw, stride = zlib.decompress(compressed), width * channels
    rows, above = [], bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        above = unfiltered(raw[start], bytearray(raw[start + 1:start + 1 + stride]), above,
                           channels)
        rows.append(above)
    return width, height, rows, channels


def paeth(left, up, corner):
    guess = left + up - corner
    return min((abs(guess - left), 0, left), (abs(guess - up), 1, up),
               (abs(guess - corner), 2, corner))[2]


# A PNG row's filter, by its type: the byte's predictor from its left, upper
# and upper left neighbours.
PREDICTORS = {0: lambda left, up, corner: 0, 1: lambda left, up, corner: left,
              2: lambda left, up, corner: up, 3: lambda left, up, corner: (left + up) // 2,
              4: paeth}


def unfiltered(kind, line, above, channels):
    predict = PREDICTORS[kind]
    for x in range(len(line)):
        left = line[x - channels] if x >= channels else 0
        corner = above[x - channels] if x >= channels else 0
        line[x] = (line[x] + predict(left, above[x], corner)) & 255
    return line


def pixel(png, x, y):
    _, _, rows, channels = png_pixels(png)
    return tuple(rows[y][x * channels:(x + 1) * channels])


class ArtistTestCase(pageTest.PageTestCase):
    """Each test in a tab of its own, so that it starts with an empty undo
    history (the page keeps one per tab)."""
    scene = 'default.mi'
    viewport = (1400, 900)

    def setUp(self):
        old = self.browser.current_window_handle
        self.browser.switch_to.new_window('tab')
        fresh = self.browser.current_window_handle
        self.browser.switch_to.window(old)
        self.browser.close()
        self.browser.switch_to.window(fresh)
        self.set_viewport(*self.viewport)
        super().setUp()

    def set_viewport(self, width, height):
        """The page's own size (the window's, less the browser's frame)."""
        self.browser.set_window_size(width, height)
        inner = self.browser.execute_script('return [innerWidth, innerHeight]')
        self.browser.set_window_size(2 * width - inner[0], 2 * height - inner[1])
        eventually(lambda: self.browser.execute_script('return [innerWidth, innerHeight]')
                   == [width, height], f'a page of {width} × {height}')

    def reopen(self):
        self.browser.refresh()
        eventually(lambda: self.find('body').get_attribute('data-ready') == 'true', 'the page')

    def put_ramp(self, keys):
        """Gives the server a ramp, then opens the page on it."""
        document = self.server.document()
        material_of(document)['arguments']['ramp'] = keys
        self.server.call('PUT', '/api/document', {'scene': document['scene']})
        self.reopen()
        eventually(lambda: len(self.stops()) == len(keys), f'{len(keys)} stops')

    def attribute(self, css, name):
        """An attribute of the element now matching css; None while there is
        none (or it is being replaced)."""
        try:
            return self.find(css).get_attribute(name)
        except (StaleElementReferenceException, NoSuchElementException):
            return None

    def field(self, key):
        return f'[data-key="{key}"]'

    def type_into(self, key, *strokes):
        """Clicks a field, then types to whatever has the focus: each stroke
        a text or a (modifier, key) pair."""
        self.find(self.field(key)).click()
        hand = ActionChains(self.browser)
        for stroke in strokes:
            if isinstance(stroke, tuple):
                hand.key_down(stroke[0]).send_keys(stroke[1]).key_up(stroke[0])
            else:
                hand.send_keys(stroke)
        hand.perform()

    def rect(self, css):
        return self.browser.execute_script("""
            const box = document.querySelector(arguments[0]).getBoundingClientRect();
            return [box.left, box.top, box.right, box.bottom];""", css)

    def screen_pixel(self, x, y):
        shot = self.browser.execute_cdp_cmd('Page.captureScreenshot', {
            'format': 'png', 'clip': {'x': x, 'y': y, 'width': 1, 'height': 1, 'scale': 1}})
        return pixel(base64.b64decode(shot['data']), 0, 0)[:3]

    def server_png(self, path):
        request = urllib.request.Request(self.server.origin + path,
                                         headers={'X-NQ-Token': self.server.token})
        with urllib.request.urlopen(request, timeout=PATIENCE) as response:
            return response.read()

    def wait_until_done(self):
        eventually(lambda: self.attribute('#renderStatus', 'data-state') == 'done', 'done')

    def facing(self):
        """(width, height, ratios) as GET /api/facing gives them."""
        request = urllib.request.Request(self.server.origin + '/api/facing',
                                         headers={'X-NQ-Token': self.server.token})
        with urllib.request.urlopen(request, timeout=PATIENCE) as response:
            width, height = (int(response.headers[f'X-NQ-{n}']) for n in ('Width', 'Height'))
            data = response.read()
        return width, height, struct.unpack(f'<{width * height}f', data)


class FieldsAndKeysTest(ArtistTestCase):

    def test_a_field_commits_on_enter_or_leaving_and_takes_back_typed_text_first(self):
        roughness = 'default/roughness'

        def on_server():
            return material_of(self.server.document())['arguments']['roughness']

        def shown():
            return self.attribute(self.field(roughness), 'value')

        select_all, undo = (Keys.CONTROL, 'a'), (Keys.CONTROL, 'z')
        # (what the user does, the field's text after it, the server's value
        # after it). Had a step that changes nothing on the server committed
        # the text typed in it, the undo of step 4 would find that edit.
        steps = [
            ('Enter commits', lambda: self.type_into(roughness, select_all, '0.3', Keys.ENTER),
             '0.3', 0.3),
            ('Ctrl+Z with typed text takes the text back, leaving then commits nothing',
             lambda: self.type_into(roughness, select_all, '0.7', undo, Keys.TAB), '0.3', 0.3),
            ('Esc reverts typed text',
             lambda: self.type_into(roughness, select_all, '0.9', Keys.ESCAPE, Keys.TAB),
             '0.3', 0.3),
            ('Ctrl+Z in the untouched field undoes the edit',
             lambda: self.type_into(roughness, undo), '0.08', 0.08),
            ('leaving the field commits typed text',
             lambda: self.type_into(roughness, select_all, '0.4', Keys.TAB), '0.4', 0.4),
        ]
        for name, act, text, value in steps:
            with self.subTest(name):
                act()
                eventually(lambda: shown() == text, f'the field at {text}')
                self.wait_for_document(lambda d: material_of(d)['arguments']['roughness']
                                       == value, f'roughness {value}')
        self.assertEqual(on_server(), 0.4)
        self.press(Keys.CONTROL, key='z')
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.08,
                               'the last edit undone')

    def test_esc_during_a_drag_puts_the_key_back_and_leaves_no_undo_step(self):
        self.retype(self.find(self.field('default/roughness')), '0.2')
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.2, '0.2')
        bar = self.find('#rampEditor .bar')
        hand = ActionChains(self.browser).click_and_hold(self.stops()[1]) \
            .move_by_offset(-bar.size['width'] // 4, 0)
        hand.perform()
        self.wait_for_document(lambda d: ramp_in(d)[1]['position'] < 0.4, 'the drag on the server')
        ActionChains(self.browser).send_keys(Keys.ESCAPE).move_by_offset(-20, 0).pause(0.2) \
            .release().perform()
        self.wait_for_document(lambda d: ramp_in(d)[1]['position'] == 0.5, 'the key put back')
        eventually(lambda: re.search(r'left:\s*50%', self.attribute(
            '#rampEditor .stop[data-index="1"]', 'style') or ''), 'the stop back at 0.5')
        # The drag left no step: undo takes back the roughness.
        self.press(Keys.CONTROL, key='z')
        after = self.wait_for_document(
            lambda d: material_of(d)['arguments']['roughness'] == 0.08, 'roughness undone')
        self.assertEqual(ramp_in(after)[1]['position'], 0.5)

    def test_nudges_stop_at_0_and_1_and_a_typed_value_outside_is_marked(self):
        def position(index):
            return lambda: ramp_in(self.server.document())[index]['position']

        self.stops()[2].click()
        # → on the key at 1 leaves it there: the ← after it gives 0.99, not 1.
        steps = [(Keys.ARROW_RIGHT, None), (Keys.ARROW_LEFT, 0.99), (Keys.ARROW_RIGHT, 1)]
        for key, expected in steps:
            self.press(key=key)
            if expected is not None:
                eventually(lambda: position(2)() == expected, f'key 2 at {expected}')
        self.stops()[0].click()
        self.press(key=Keys.ARROW_LEFT)
        self.press(key=Keys.ARROW_RIGHT)
        eventually(lambda: position(0)() == 0.01, 'key 0 from 0 to 0.01, not 0')

        field = self.field('default/ramp/2/position')
        self.retype(self.find(field), '1.5')
        eventually(lambda: position(2)() == 1.5, 'key 2 at 1.5')
        eventually(lambda: 'outside' in (self.attribute(field, 'class') or ''), 'the mark')
        self.assertIn('above 1', self.attribute(field, 'title'))
        self.assertIn('black', self.attribute(field, 'title'))
        self.find('#rampEditor .stop[data-index="2"]').click()
        self.press(key=Keys.ARROW_LEFT)
        eventually(lambda: position(2)() == 1, 'a nudge brings it back to 1')

    def test_a_refused_value_says_so_in_plain_words_beside_its_field_until_fixed(self):
        self.expected_console = [r'/api/document .*400']
        samples = 'default/samples'
        row = '#parameters [data-parameter="samples"]'

        def message():
            return self.attribute(f'[data-error="{samples}"]', 'textContent')

        def field_top():
            return self.rect(self.field(samples))[1]

        top = field_top()
        self.retype(self.find(self.field(samples)), '3000000000')
        eventually(lambda: message() == 'samples: at most 2147483647', 'the plain message')
        self.assertEqual(field_top(), top, 'the field stays where it was')
        self.assertEqual(self.attribute(self.field(samples), 'value'), '8')
        self.assertLess(self.rect(row)[3] - self.rect(row)[1], 60, 'the row keeps its shape')
        # Esc in the field takes the message away; a valid value does too.
        self.type_into(samples, Keys.ESCAPE)
        eventually(lambda: message() == '', 'no message after Esc')
        self.retype(self.find(self.field(samples)), '3000000000')
        eventually(lambda: message() != '', 'the message again')
        self.retype(self.find(self.field(samples)), '4')
        self.wait_for_document(lambda d: material_of(d)['arguments']['samples'] == 4, 'samples 4')
        eventually(lambda: message() == '', 'no message once fixed')

    def test_the_undo_history_survives_a_reload(self):
        self.retype(self.find(self.field('default/roughness')), '0.3')
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.3, '0.3')
        self.reopen()
        self.wait_for_ball_of(self.server.document()['revision'])
        self.press(Keys.CONTROL, key='z')
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.08,
                               'undone after the reload')
        self.press(Keys.CONTROL, Keys.SHIFT, key='z')
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.3, 'redone')


class RampToolsTest(ArtistTestCase):
    red, green, blue, white = [1, 0, 0], [0, 1, 0], [0, 0, 1], [1, 1, 1]

    def positions(self, document):
        return [key['position'] for key in ramp_in(document)]

    def test_flip_and_distribute_move_keys_and_keep_their_order(self):
        colors = [self.red, self.green, self.blue, self.white]
        self.put_ramp([{'position': p, 'color': c} for p, c in zip([0.1, 0.7, 0.3, 0.7], colors)])
        self.assertIn('array order', self.attribute('#flipKeys', 'title'))
        self.assertIn('array order', self.attribute('#distributeKeys', 'title'))
        # (button, the positions after it; the colors stay in their order)
        steps = [('#flipKeys', [0.9, 0.3, 0.7, 0.3]),
                 ('#distributeKeys', [1, 0, 2 / 3, 1 / 3]),
                 ('#flipKeys', [0, 1, 1 / 3, 2 / 3])]
        for button, expected in steps:
            with self.subTest(button, expected=expected):
                self.find(button).click()
                after = self.wait_for_document(lambda d: all(
                    abs(p - e) < 1e-6 for p, e in zip(self.positions(d), expected)), str(expected))
                self.assertEqual([key['color'] for key in ramp_in(after)], colors)
        self.press(Keys.CONTROL, key='z')
        self.wait_for_document(lambda d: all(abs(p - e) < 1e-6 for p, e in
                                             zip(self.positions(d), [1, 0, 2 / 3, 1 / 3])),
                               'one undo step per tool')

    def test_add_and_remove_buttons_and_a_white_first_key(self):
        self.put_ramp([])
        self.find('#addKey').click()
        first = self.wait_for_document(lambda d: len(ramp_in(d)) == 1, 'a key')
        # The page gives the key it makes an id of its own.
        self.assertEqual(ramp_in(first)[0],
                         {'position': 0.5, 'color': self.white, 'id': ramp_in(first)[0]['id']})
        self.assertRegex(ramp_in(first)[0]['id'], r'^k[0-9a-f]{16}$')
        # The next goes in the middle of the widest gap, with the ramp's
        # color there (the one white key everywhere).
        self.find('#addKey').click()
        second = self.wait_for_document(lambda d: len(ramp_in(d)) == 2, 'a second key')
        self.assertEqual(ramp_in(second)[1]['position'], 0.25)
        for channel in ramp_in(second)[1]['color']:
            self.assertAlmostEqual(channel, 1, delta=1e-6)
        # − removes the selected key (the new one), the others keep their order.
        self.find('#removeKey').click()
        after = self.wait_for_document(lambda d: len(ramp_in(d)) == 1, 'one key again')
        self.assertEqual(ramp_in(after), ramp_in(first))

    def test_hex_hsv_and_exposure_enter_a_color_and_fields_show_four_digits(self):
        self.put_ramp([{'position': 0, 'color': [0.123456789, 0.5, 0.25]},
                       {'position': 1, 'color': [4, 2, 1]}])
        red0 = self.field('default/ramp/0/color/r')
        self.assertEqual(self.attribute(red0, 'value'), '0.1235')
        self.assertIn('0.12345679', self.attribute(red0, 'title'))
        self.stops()[1].click()
        stops = self.field('default/ramp/1/color/stops')
        eventually(lambda: self.attribute(stops, 'value') == '2', 'EV 2 for a color up to 4')
        self.assertEqual(self.attribute(self.field('default/ramp/1/color/hex'), 'value'),
                         '#ffbc89')
        self.assertEqual(self.attribute(self.field('default/ramp/1/color/picker'), 'value'),
                         '#ffbc89')

        def color(document):
            return ramp_in(document)[1]['color']

        def close(a, b):
            return all(abs(x - y) < 1e-4 for x, y in zip(a, b))

        select_all = (Keys.CONTROL, 'a')
        # (field, typed, the color on the server after it)
        steps = [
            ('default/ramp/1/color/stops', '1', [2, 1, 0.5]),
            ('default/ramp/1/color/hex', '#808080', [0.4318, 0.4318, 0.4318]),
            ('default/ramp/1/color/v', '1', [1, 1, 1]),
            ('default/ramp/1/color/s', '1', [1, 0, 0]),
            ('default/ramp/1/color/h', '120', [0, 1, 0]),
        ]
        for key, typed, expected in steps:
            with self.subTest(key):
                eventually(lambda: self.attribute(self.field(key), 'value') is not None, key)
                self.type_into(key, select_all, typed, Keys.ENTER)
                self.wait_for_document(lambda d: close(color(d), expected), str(expected))
        # The untouched red of key 0 keeps its exact value.
        self.assertAlmostEqual(ramp_in(self.server.document())[0]['color'][0], 0.123456789,
                               delta=1e-8)


class LayoutTest(ArtistTestCase):

    def in_view(self, css):
        left, top, right, bottom = self.rect(css)
        width, height = self.browser.execute_script('return [innerWidth, innerHeight]')
        return left >= 0 and top >= 0 and right <= width and bottom <= height

    def test_ball_and_ramp_on_one_screen_the_ball_1_to_1(self):
        for size in [(1000, 700), (1400, 900)]:
            with self.subTest(size=size):
                self.set_viewport(*size)
                self.wait_for_ball_of(self.server.document()['revision'])
                eventually(lambda: self.rect('#ball')[2] - self.rect('#ball')[0] == 640,
                           'the ball 1:1')
                self.assertEqual(self.rect('#ball')[3] - self.rect('#ball')[1], 480)
                for part in ('#ball', '#rampEditor', '#keyList'):
                    self.assertTrue(self.in_view(part), f'{part} in view')
                self.assertLessEqual(
                    self.browser.execute_script('return document.documentElement.scrollHeight'),
                    size[1], 'the page one screen high')
        self.find('#zoom2').click()
        eventually(lambda: self.rect('#ball')[2] - self.rect('#ball')[0] == 1280, 'the ball 2:1')
        self.find('#zoomFit').click()
        eventually(lambda: self.rect('#ball')[2] - self.rect('#ball')[0] == 640, 'fit: 1:1 again')

    def test_a_fine_drag_places_a_key_to_a_thousandth(self):
        # Shift moves the key a tenth of the hand's way: at this bar's width
        # (over 800 pixels) 9 pixels make less than 0.0015.
        self.assertGreater(self.find('#rampEditor .bar').size['width'], 800)
        ActionChains(self.browser).key_down(Keys.SHIFT).click_and_hold(self.stops()[1]) \
            .move_by_offset(5, 0).move_by_offset(4, 0).release().key_up(Keys.SHIFT).perform()
        after = self.wait_for_document(lambda d: ramp_in(d)[1]['position'] != 0.5, 'the drag')
        self.assertEqual(ramp_in(after)[1]['position'], 0.501)

    def test_alpha_shows_over_a_checkerboard_or_as_the_color_alone(self):
        self.find(self.field('default/rampOnly')).click()
        after = self.wait_for_document(
            lambda d: material_of(d)['arguments'].get('rampOnly'), 'rampOnly on')
        self.wait_for_ball_of(after['revision'])
        self.wait_until_done()
        png = self.server_png('/api/render')
        x, y = 320, 240  # within the large sphere
        red, green, blue, alpha = pixel(png, x, y)
        self.assertTrue(20 < alpha < 235, f'a pixel with partial alpha ({alpha})')
        left, top = self.rect('#ball')[:2]

        def over(under):
            return tuple(round((c * alpha + under * (255 - alpha)) / 255)
                         for c in (red, green, blue))

        def near(a, b):
            return all(abs(p - q) <= 3 for p, q in zip(a, b))

        shown = self.screen_pixel(left + x, top + y)
        self.assertTrue(any(near(shown, over(square)) for square in CHECKER),
                        f'{shown}: the color over a square of the board')
        self.assertFalse(near(shown, over(0)), 'not over black')
        self.assertIn('checker', self.attribute('#swatch', 'class'))

        self.find('#colorOnly').click()
        eventually(lambda: near(self.screen_pixel(left + x, top + y), (red, green, blue)),
                   'the color alone')
        self.assertIn('url', self.browser.execute_script(
            "return getComputedStyle(document.getElementById('swatch')).filter"))

    def test_a_snapshot_keeps_the_picture_to_compare_the_live_ball_with(self):
        self.wait_until_done()
        before = self.picture('#ball')
        Select(self.find('#compareMode')).select_by_value('split')
        self.find('[data-slot="A"]').click()
        eventually(lambda: self.attribute('[data-slot="A"]', 'data-state') == 'kept', 'A kept')
        self.find('[data-slot="A"]').click()
        eventually(lambda: self.find('#comparePicture').is_displayed(), 'the snapshot shown')
        self.retype(self.find(self.field('default/roughness')), '0.5')
        after = self.wait_for_document(
            lambda d: material_of(d)['arguments']['roughness'] == 0.5, 'roughness 0.5')
        self.wait_for_ball_of(after['revision'])
        kept = self.browser.execute_script(
            "return document.getElementById('comparePicture').toDataURL()")
        self.assertEqual(kept, before)
        eventually(lambda: self.picture('#ball') != kept, 'the live ball differs')
        self.browser.execute_script("""
            const split = document.getElementById('split');
            split.value = '25';
            split.dispatchEvent(new Event('input'));""")
        self.assertIn('75%', self.attribute('#comparePicture', 'style'))
        # The live ball right of the line alone: a snapshot's pixel with
        # alpha never shows over the live one.
        self.assertIn('25%', self.attribute('#ball', 'style'))
        self.find('[data-slot="A"]').click()
        eventually(lambda: not self.find('#comparePicture').is_displayed(), 'the live ball alone')
        self.assertNotIn('inset', self.attribute('#ball', 'style'))


def many_keys(count):
    """count keys spread evenly from 0 to 1, colors running from blue to red."""
    return [{'position': round(i / (count - 1), 6), 'color': [i / count, 0.5, 1 - i / count]}
            for i in range(count)]


class ManyKeysTest(ArtistTestCase):
    count = 500

    def watch_the_frames(self):
        """From now on, for each key pressed that edits (Tab, Enter, ←): the
        page's work for it, the edit's own (data-edit-ms) and the next
        frame's style, layout and paint, from the frame's start to the first
        task after it."""
        self.browser.execute_script("""
            window.pageWork = [];
            addEventListener('keydown', (event) => {
              if (!['Tab', 'Enter', 'ArrowLeft'].includes(event.key)) return;
              requestAnimationFrame(() => {
                const frame = performance.now();
                const after = new MessageChannel();
                after.port1.onmessage = () => window.pageWork.push(
                  Number(document.body.dataset.editMs) + performance.now() - frame);
                after.port2.postMessage(null);
              });
            }, {capture: true});""")

    def test_500_keys_stay_usable_on_one_screen(self):
        self.put_ramp(many_keys(self.count))
        height = self.browser.execute_script('return innerHeight')
        self.assertLessEqual(
            self.browser.execute_script('return document.documentElement.scrollHeight'), height)
        drawn = len(self.browser.find_elements(By.CSS_SELECTOR, '#keyList .key'))
        self.assertLess(drawn, 60, 'only the rows in view are drawn')
        labels = self.browser.execute_script("""
            return [...document.querySelectorAll('#rampEditor .stop:not(.unlabelled) .index')]
              .map((label) => { const b = label.getBoundingClientRect();
                                return [b.left, b.right, b.top]; });""")
        lanes = {}
        for left, right, top in labels:
            lanes.setdefault(top, []).append((left, right))
        for lane in lanes.values():
            lane.sort()
            for (_, right), (left, _) in zip(lane, lane[1:]):
                self.assertLessEqual(right, left + 0.5, 'index labels never overlap')
        self.assertGreater(len(labels), 20, 'labels where there is room')

        # An edit of a row far down the list, and of a stop.
        self.browser.execute_script(
            "document.getElementById('keyList').scrollTop = 400 * 26;")
        key = self.field('default/ramp/400/position')
        eventually(lambda: self.attribute(key, 'value') is not None, 'row 400 drawn')
        self.watch_the_frames()
        answers = []
        for expected in ('0.5', '0.25', '0.125', '0.0625', '0.75'):
            self.retype(self.find(key), expected)
            self.wait_for_document(lambda d: ramp_in(d)[400]['position'] == float(expected),
                                   f'key 400 at {expected}')
        self.browser.execute_script(
            "document.querySelector('#rampEditor .stop[data-index=\"499\"]').focus();")
        for expected in (0.99, 0.98, 0.97, 0.96, 0.95, 0.94, 0.93, 0.92):
            self.press(key=Keys.ARROW_LEFT)
            self.wait_for_document(lambda d: ramp_in(d)[499]['position'] == expected,
                                   f'key 499 at {expected}')
            answers.append(float(self.find('body').get_attribute('data-answer-ms')))
        work = eventually(lambda: (lambda w: w if len(w) >= 13 else None)(
            self.browser.execute_script('return window.pageWork')), 'the frames measured')
        # A figure for docs/benchmarks.md, not a bound: timings are no test.
        print(f'\n500 keys: the page\'s work per field edit (Tab) and per nudge, with its '
              f'frame {", ".join(f"{w:.1f}" for w in work)} ms, per answer '
              f'{", ".join(f"{w:.1f}" for w in answers)} ms', file=sys.stderr)

    def test_every_key_is_picked_at_its_stop(self):
        self.put_ramp(many_keys(self.count))
        centres = self.browser.execute_script("""
            return [...document.querySelectorAll('#rampEditor .stop .chip')].map((chip) => {
              const box = chip.getBoundingClientRect();
              return [(box.left + box.right) / 2, (box.top + box.bottom) / 2];
            });""")
        missed = []
        for index, (x, y) in enumerate(centres):
            for kind in ('mousePressed', 'mouseReleased'):
                self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
                    'type': kind, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1,
                    'buttons': 1 if kind == 'mousePressed' else 0})
            if self.attribute('#rampEditor .stop.selected', 'data-index') != str(index):
                missed.append(index)
        self.assertEqual(missed, [], 'keys not picked by a click at their stop')


class DragTest(ArtistTestCase):
    """A drag of key 1 through the page: pictures while the hand moves, in
    order, and after the release the command line's picture of the document
    the drag left. Prints the pictures a second, the longest wait for one and
    the time from the release to the refined picture: measurements, never
    asserted."""

    def command_line_png(self, document):
        """What nqpreview's command line renders of the document's text on
        its stage, with the server's library (the default one)."""
        stage = document['stage']
        self.assertEqual((stage['object'], stage['environment']), ('sphere', 'sky'),
                         'a stage the options below give')
        options = ['--width', str(stage['width']), '--height', str(stage['height']),
                   '--spp', str(stage['samplesPerPixel']), '--depth', str(stage['depth'])]
        options += [] if stage['ground'] else ['--no-ground']
        options += [] if stage['secondSphere'] else ['--no-second-sphere']
        with tempfile.TemporaryDirectory() as folder:
            scene = os.path.join(folder, 'dragged.mi')
            with open(scene, 'w') as file:
                file.write(document['text'])
            output = os.path.join(folder, 'dragged.png')
            subprocess.run([pageTest.arguments.nqpreview, scene, '-o', output, '--quiet',
                            '--shader', document['scene']['material'], *options],
                           check=True, timeout=PATIENCE)
            with open(output, 'rb') as file:
                return file.read()

    def watch_the_ball(self):
        """From now on, each pass the ball shows (when, and whether it is the
        target's), and when the pointer is pressed and released."""
        self.browser.execute_script("""
            window.ballPasses = [];
            window.pressedAt = null;
            window.releasedAt = null;
            const ball = document.getElementById('ball');
            const status = document.getElementById('renderStatus');
            new MutationObserver(() => {
              window.ballPasses.push({revision: Number(ball.dataset.revision),
                                      pass: Number(ball.dataset.pass),
                                      done: status.dataset.state === 'done',
                                      coarse: ball.dataset.coarse === 'true',
                                      intake: Number(ball.dataset.intakeMs),
                                      at: performance.now()});
            }).observe(ball, {attributeFilter: ['data-pass', 'data-revision']});
            addEventListener('pointerdown', () => { window.pressedAt = performance.now(); },
                             {capture: true, once: true});
            addEventListener('pointerup', () => { window.releasedAt = performance.now(); },
                             {capture: true, once: true});""")

    def drag_key(self, index):
        """Drags the key to and fro for about 2 s, a pointer move each time the
        browser has taken the last (about 60 a second here), and releases it;
        when the hand stopped moving, in the page's time."""
        drag = ActionChains(self.browser, duration=0).click_and_hold(self.stops()[index])
        for step in range(120):
            drag.move_by_offset(-2 if step % 60 < 30 else 2, 0)
        drag.perform()
        end = self.browser.execute_script('return performance.now()')
        ActionChains(self.browser).release().perform()
        return end

    def report_pace(self, start, end, during, intakes, release_to_refined):
        """Prints the pictures a second, the share of them converged (the
        target's samples, not coarse) and the longest wait for one while the
        hand moved, the page's intake of a full-size frame (socket message
        to canvas) from the press on, and how long the refined picture took
        after the release."""
        shown = [p['at'] for p in during]
        gaps = [b - a for a, b in zip([start] + shown, shown + [end])]
        converged = sum(1 for p in during if p['done'] and not p['coarse'])
        intakes = sorted(intakes)
        intake = (f'{intakes[len(intakes) // 2]:.1f} ms median, {intakes[-1]:.1f} most'
                  if intakes else 'none full-size')
        width, height = self.ball_size()
        print(f'\n{width} × {height}: {len(shown)} pictures in {(end - start) / 1000:.2f} s '
              f'of drag, {len(shown) * 1000 / (end - start):.1f} a second, '
              f'{100 * converged / max(1, len(shown)):.0f} % converged, longest gap '
              f'{max(gaps):.0f} ms (the first picture {gaps[0]:.0f} ms after the press); '
              f'intake of a full-size frame {intake}; '
              f'release to refined {release_to_refined:.0f} ms',
              file=sys.stderr)

    def check_a_drag(self, index=1):
        # The drag starts on a refined ball, whose record of rays is whole.
        self.wait_for_ball_of(self.server.document()['revision'])
        self.wait_until_done()
        before = int(self.attribute('#ball', 'data-revision'))
        self.watch_the_ball()
        end = self.drag_key(index)
        moved = self.wait_for_dragged_key(index)
        self.wait_for_ball_of(moved['revision'])
        self.wait_until_done()
        self.assertEqual(self.attribute('#ball', 'data-coarse'), 'false')
        shown = png_pixels(base64.b64decode(self.picture('#ball').split(',', 1)[1]))
        rendered = png_pixels(self.command_line_png(moved))
        self.assertEqual(shown[:2], rendered[:2], 'the size')
        self.assertEqual(shown[3], rendered[3], 'RGBA')
        self.assertTrue(shown[2] == rendered[2], "the command line's pixels on the refined ball")

        # The drag starts when the key is pressed: the pointer's way to it
        # is none of the drag's.
        passes, start, released = self.browser.execute_script(
            'return [window.ballPasses, window.pressedAt, window.releasedAt]')
        during = [p for p in passes if p['revision'] > before and p['at'] <= end]
        order = [(p['revision'], p['pass']) for p in during]
        self.assertTrue(during, 'pictures of the drag while the hand moves')
        self.assertEqual(order, sorted(set(order)), 'in order, none twice')
        refined = next((p['at'] for p in passes if p['revision'] == moved['revision']
                        and p['done']), None)
        self.assertIsNotNone(start, 'the press seen by the page')
        self.assertIsNotNone(released, 'the release seen by the page')
        self.assertIsNotNone(refined, 'the refined picture of the last revision')
        self.report_pace(start, end, [p for p in during if p['at'] >= start],
                         [p['intake'] for p in passes
                          if p['at'] >= start and not p['coarse'] and p['intake'] == p['intake']],
                         refined - released)

    def test_pictures_come_while_a_key_is_dragged_and_the_refined_one_is_the_command_lines(self):
        self.check_a_drag()

    def test_a_drag_among_500_keys_shows_pictures_and_refines_alike(self):
        self.put_ramp(many_keys(500))
        self.check_a_drag(250)

    def test_a_large_ball_shows_pictures_during_a_drag_and_refines_alike(self):
        stage = self.server.document()['stage']
        self.server.call('PUT', '/api/document', {'stage': {'width': 1280, 'height': 960}})
        try:
            self.reopen()
            eventually(lambda: self.ball_size() == [1280, 960], 'the ball at 1280 × 960')
            self.check_a_drag()
        finally:
            self.server.call('PUT', '/api/document',
                             {'stage': {'width': stage['width'], 'height': stage['height']}})


class ProbeTest(ArtistTestCase):
    """The facing-ratio probe against the server's own ratios."""

    def hover(self, x, y):
        self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
            'type': 'mouseMoved', 'x': x, 'y': y, 'button': 'none', 'buttons': 0})

    def test_a_pixel_marks_its_facing_ratio_and_a_place_lights_its_pixels(self):
        width, height, ratios = self.facing()
        # The pixel that faces the camera most: the sphere's centre, about 1.
        centre = max(range(len(ratios)), key=lambda i: -1 if ratios[i] != ratios[i] else ratios[i])
        self.assertGreater(ratios[centre], 0.99)
        left, top, right, bottom = self.rect('#ballFrame')
        x, y = centre % width, centre // width
        self.hover(left + (x + 0.5) * (right - left) / width,
                   top + (y + 0.5) * (bottom - top) / height)
        eventually(lambda: self.attribute('#probeMark', 'data-pixel') == f'{x},{y}',
                   'the mark of the centre pixel')
        self.assertEqual(float(self.attribute('#probeMark', 'data-ratio')), ratios[centre])
        self.assertIsNone(self.attribute('#probeMark', 'hidden'))
        self.assertIn('ramp color', self.attribute('#probeMark', 'title'))
        bar = self.rect('#rampEditor .bar')
        mark = self.rect('#probeMark')
        self.assertAlmostEqual(mark[0] + 1, bar[0] + ratios[centre] * (bar[2] - bar[0]), delta=2)
        # The sky has no facing ratio: no mark.
        self.hover(left + 2, top + 2)
        eventually(lambda: self.attribute('#probeMark', 'hidden') is not None, 'no mark')

        self.hover((bar[0] + bar[2]) / 2, (bar[1] + bar[3]) / 2)
        eventually(lambda: self.attribute('#probePixels', 'data-lit') is not None, 'lit pixels')
        place = float(self.attribute('#probePixels', 'data-near'))
        self.assertAlmostEqual(place, 0.5, delta=0.01)
        expected = sum(1 for ratio in ratios if abs(ratio - place) <= 0.01)
        self.assertGreater(expected, 0)
        self.assertEqual(int(self.attribute('#probePixels', 'data-lit')), expected)
        self.assertIsNone(self.attribute('#probePixels', 'hidden'))


class TwoPagesTestCase(ArtistTestCase):
    """This page and another on the same server (self.other, a browser of
    its own), both open on the document as the test starts."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.other = pageTest.chromium()
        cls.addClassCleanup(cls.other.quit)

    def setUp(self):
        super().setUp()
        self.other.get(self.server.url)
        eventually(lambda: self.other.execute_script(
            "return document.body.dataset.ready === 'true'"), 'the other page')


class TwoPagesTest(TwoPagesTestCase):
    """Two pages on one server: each follows the other's edits, and an edit
    made on a revision the other page has replaced is the user's to keep or
    drop."""

    def shown_on(self, browser):
        """What a page shows of the document: its revision (on the ball),
        roughness field and text, read in one go."""
        return browser.execute_script("""
            const field = document.querySelector('[data-key="default/roughness"]');
            return [Number(document.getElementById('ball').dataset.revision ?? -1),
                    field && field.value, document.getElementById('instanceText').textContent];""")

    def test_every_page_shows_the_revision_another_page_made(self):
        field = self.other.find_element(By.CSS_SELECTOR, '[data-key="default/roughness"]')
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys('0.3', Keys.TAB)
        document = self.wait_for_document(
            lambda d: material_of(d)['arguments']['roughness'] == 0.3, 'the other page\'s edit')
        for name, browser in [('this page', self.browser), ('the other page', self.other)]:
            with self.subTest(name):
                eventually(lambda: (lambda r, value, text: r == document['revision']
                                    and value == '0.3' and '"roughness" 0.3' in text)(
                                        *self.shown_on(browser)),
                           f'revision {document["revision"]} on {name}')

    def test_typed_text_stays_until_the_field_is_left_then_the_page_follows(self):
        roughness = '[data-key="default/roughness"]'
        self.find(roughness).click()
        ActionChains(self.browser).key_down(Keys.CONTROL).send_keys('a').key_up(Keys.CONTROL) \
            .send_keys('0.6').perform()
        document = self.server.document()
        material_of(document)['arguments']['samples'] = 3
        self.server.call('PUT', '/api/document', {'scene': document['scene']})
        self.wait_for_ball_of(document['revision'] + 1)
        self.assertEqual(self.attribute(roughness, 'value'), '0.6', 'the typed text kept')
        self.press(key=Keys.ESCAPE)
        eventually(lambda: self.attribute('[data-key="default/samples"]', 'value') == '3'
                   and self.attribute(roughness, 'value') == '0.08', 'the page following')

    def mouse(self, kind, x, y):
        """One event of the left button, straight through the browser's
        input (a drag that a script's edit interrupts, held across calls)."""
        self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
            'type': kind, 'x': x, 'y': y, 'button': 'left', 'clickCount': 1,
            'buttons': 0 if kind == 'mouseReleased' else 1})

    def stale_drag(self):
        """Drags key 1 on this page, lets a script change the roughness
        meanwhile, then drags on: the page's next step was made on the
        revision before the script's. The server's document then."""
        self.expected_console = [r'/api/document .*409']
        left, top, right, bottom = self.rect('#rampEditor .stop[data-index="1"]')
        x, y = (left + right) / 2, (top + bottom) / 2
        width = self.rect('#rampEditor .bar')[2] - self.rect('#rampEditor .bar')[0]
        self.mouse('mousePressed', x, y)
        for step in range(1, 6):
            self.mouse('mouseMoved', x - step * width / 20, y)
        self.wait_for_document(lambda d: ramp_in(d)[1]['position'] < 0.4, 'the drag')
        document = self.server.document()
        material_of(document)['arguments']['roughness'] = 0.3
        self.server.call('PUT', '/api/document', {'scene': document['scene']})
        self.mouse('mouseMoved', x - width / 4 - 20, y)
        self.mouse('mouseReleased', x - width / 4 - 20, y)
        eventually(lambda: self.attribute('#conflict', 'hidden') is None, 'the conflict')
        return self.server.document()

    def test_a_stale_edit_shows_both_changes_and_keeps_mine_on_theirs(self):
        theirs = self.stale_drag()
        text = self.find('#conflictText').text
        self.assertIn(f'now revision {theirs["revision"]})', text)
        self.assertIn('default roughness', text.split('Your edit')[0])
        self.assertIn('default ramp[1].position', text.split('Your edit')[1])
        self.assertEqual(material_of(self.server.document())['arguments']['roughness'], 0.3)
        self.find('#keepMine').click()
        kept = self.wait_for_dragged_key(1)
        self.assertEqual(material_of(kept)['arguments']['roughness'], 0.3)
        self.assertLess(ramp_in(kept)[1]['position'], 0.4)
        eventually(lambda: self.attribute('#conflict', 'hidden') is not None, 'no conflict')
        self.wait_for_ball_of(kept['revision'])

    def test_a_stale_edit_can_take_theirs_with_mine_one_undo_away(self):
        theirs = self.stale_drag()
        self.find('#takeTheirs').click()
        eventually(lambda: self.attribute('#conflict', 'hidden') is not None, 'no conflict')
        position = '[data-key="default/ramp/1/position"]'
        served = ramp_in(self.server.document())[1]['position']
        eventually(lambda: self.attribute(position, 'value') == str(served)
                   and self.attribute('[data-key="default/roughness"]', 'value') == '0.3',
                   'the fields show the server\'s document')
        self.assertEqual(material_of(self.server.document())['arguments']['roughness'], 0.3)
        self.assertEqual(self.server.document()['revision'], theirs['revision'])
        # Undo brings this page's document back, sent on the current revision.
        self.press(Keys.CONTROL, key='z')
        mine = self.wait_for_dragged_key(1)
        self.assertLess(ramp_in(mine)[1]['position'], 0.4)


class FaultySceneTest(ArtistTestCase):
    """nqpreview --serve on a scene file that does not read: the page opens
    on the default scene with the file's text and its fault, and reads the
    text once it is mended."""
    faulty = ('$include "nq_rampReflection.mi"\nshader "mine"\n    "nq_rampReflection" (\n'
              '        "roughness" oops\n    )\n')

    @classmethod
    def setUpClass(cls):
        folder = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, folder, True)
        cls.scene = os.path.join(folder, 'faulty.mi')
        with open(cls.scene, 'w') as file:
            file.write(cls.faulty)
        super().setUpClass()

    def test_the_page_opens_on_the_default_scene_with_the_files_text_and_fault(self):
        fault = self.server.document()['sceneFault']
        self.assertEqual(self.find('#pasteText').get_attribute('value'), self.faulty)
        self.assertEqual(self.find('#parseMessage').text, fault['error'])
        self.assertTrue(fault['error'].startswith('4:21: '), fault['error'])
        banner = self.find('#sceneFault').text
        self.assertIn(self.scene, banner)
        self.assertIn('4:21', banner)
        self.assertIn('shader "default"', self.instance_text())
        self.assertEqual(self.browser.execute_script(
            "return document.getElementById('pasteText').selectionStart"),
            self.faulty.index('oops'), 'the cursor at the fault')
        self.wait_until_done()

        box = self.find('#pasteText')
        box.clear()
        box.send_keys(self.faulty.replace('oops', '0.4'))
        self.find('#readText').click()
        mended = self.wait_for_document(lambda d: d['scene']['material'] == 'mine', 'mended')
        self.assertNotIn('sceneFault', mended)
        self.assertEqual(material_of(mended)['arguments']['roughness'], 0.4)
        eventually(lambda: self.attribute('#sceneFault', 'hidden') is not None, 'no banner')
        self.wait_for_ball_of(mended['revision'])


class Screenshots(ArtistTestCase):
    """Pictures of the page for the README (--screenshots), with the library
    copied to a neutral place so that no build folder shows in the header."""
    neutral = '/tmp/nq'

    @classmethod
    def server_options(cls):
        os.makedirs(cls.neutral, exist_ok=True)
        cls.addClassCleanup(shutil.rmtree, cls.neutral, True)
        library = os.path.join(cls.neutral, os.path.basename(pageTest.arguments.library))
        shutil.copy(pageTest.arguments.library, library)
        shutil.copy(os.path.splitext(pageTest.arguments.library)[0] + '.mi', cls.neutral)
        return ['--library', library]

    def test_save_the_page_at_both_sizes(self):
        for width, height in [(1000, 700), (1400, 900)]:
            self.set_viewport(width, height)
            self.reopen()
            self.stops()[1].click()
            self.wait_until_done()
            eventually(lambda: self.browser.execute_script(
                "return [...document.images].every((i) => i.complete && i.naturalWidth > 0)"),
                'every picture')
            self.browser.save_screenshot(
                os.path.join(pageTest.arguments.screenshots, f'live-page-{width}.png'))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--nqpreview', required=True)
    parser.add_argument('--library', required=True, help='the built nq_rampReflection.so')
    parser.add_argument('--examples', required=True)
    parser.add_argument('--screenshots', help='a folder for pictures of the page (README)')
    parser.add_argument('--threads', default='0',
                        help="the server's rendering threads (0: all cores)")
    pageTest.arguments, rest = parser.parse_known_args()
    if not pageTest.arguments.screenshots:
        del globals()['Screenshots']
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
