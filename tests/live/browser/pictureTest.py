#!/usr/bin/python3
"""Tuning from the picture, in headless Chromium against `nqpreview --serve`,
with the harness of pageTest.py and artistTest.py:

    /usr/bin/python3 pictureTest.py --nqpreview build/gcc/preview/nqpreview \\
        --library build/gcc/shader/nq_rampReflection.so --examples examples \\
        [unittest arguments]

Picking a key from the ball (Alt-click, Alt+Shift-click), against the
server's own facing ratios; snapshots A, B and C (toggled pixel for pixel,
their difference against one made here, restored as one undo step, kept
across a reload); fields scrubbed by a drag on their labels (one undo
step, marked as a drag, Shift, Ctrl, Esc, the fields' steps and limits);
the view keys (F, 1, 2, panning with space or the middle button, zoom
toward the pointer). Every edit is checked on the server's document.
"""
import base64
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artistTest  # noqa: E402
import fieldsTest  # noqa: E402
from artistTest import png_pixels, ramp_in  # noqa: E402
from fieldsTest import SELECT_ALL, argument, key_color, key_position, stage  # noqa: E402
from pageTest import eventually  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.ui import Select  # noqa: E402

ALT, CTRL, SHIFT = 1, 2, 8  # bits of a CDP input event's modifiers


class PictureTestCase(fieldsTest.FieldsTestCase):

    def hover(self, x, y, modifiers=0):
        self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
            'type': 'mouseMoved', 'x': x, 'y': y, 'button': 'none', 'buttons': 0,
            'modifiers': modifiers})

    def click_at(self, x, y, modifiers=0):
        self.mouse('mousePressed', x, y, modifiers)
        self.mouse('mouseReleased', x, y, modifiers)

    def pixel_near(self, ratio):
        """The pixel (x, y) whose facing ratio is nearest the one given,
        its ratio, and its middle on the screen."""
        width, height, ratios = self.facing()
        index = min((i for i, r in enumerate(ratios) if r == r),
                    key=lambda i: abs(ratios[i] - ratio))
        left, top, right, bottom = self.rect('#ballFrame')
        x, y = index % width, index // width
        return ((x, y), ratios[index], (left + (x + 0.5) * (right - left) / width,
                                        top + (y + 0.5) * (bottom - top) / height))

    def mark(self):
        """What the probe's mark says: its pixel, gesture, the key a pick
        selects and the place of a key an add makes."""
        return [self.attribute('#probeMark', name)
                for name in ('data-pixel', 'data-gesture', 'data-picks', 'data-adds')]

    def selected(self):
        return [self.attribute('#rampEditor .stop.selected', name)
                for name in ('data-index', 'data-key-id')]

    def hold(self, key):
        ActionChains(self.browser).key_down(key).perform()

    def let_go(self, key):
        ActionChains(self.browser).key_up(key).perform()

    def drag(self, button, start, moves):
        """A press of the button at start, moves by each (dx, dy) and the
        release, straight through the browser's input."""
        held = {'left': 1, 'middle': 4}[button]
        x, y = start

        def event(kind, buttons):
            self.browser.execute_cdp_cmd('Input.dispatchMouseEvent', {
                'type': kind, 'x': x, 'y': y, 'button': button, 'buttons': buttons,
                'clickCount': 1})
        event('mousePressed', held)
        for dx, dy in moves:
            x, y = x + dx, y + dy
            event('mouseMoved', held)
        event('mouseReleased', 0)

    def view(self):
        """The ball's frame (left, top, width, height), the view's scroll
        and its box, read in one go."""
        return self.browser.execute_script("""
            const frame = document.getElementById('ballFrame').getBoundingClientRect();
            const area = document.getElementById('ballArea');
            const box = area.getBoundingClientRect();
            return {frame: [frame.left, frame.top, frame.width, frame.height],
                    scroll: [area.scrollLeft, area.scrollTop],
                    area: [box.left, box.top, area.clientWidth, area.clientHeight]};""")

    def frame_width(self):
        return self.view()['frame'][2]


class PickTest(PictureTestCase):

    def test_alt_click_selects_the_key_the_mark_names_before_the_click(self):
        keys = ramp_in(self.server.document())
        self.assertEqual([key['position'] for key in keys], [0, 0.5, 1])
        # (the facing ratio of the pixel clicked, the key it picks)
        cases = [(0.2, 0), (0.3, 1), (0.74, 1), (0.76, 2), (0.99, 2)]
        for ratio, index in cases:
            with self.subTest(ratio=ratio):
                (x, y), _, at = self.pixel_near(ratio)
                self.hover(*at)
                eventually(lambda: self.mark()[:2] == [f'{x},{y}', ''], 'the plain mark')
                self.hold(Keys.ALT)
                eventually(lambda: self.mark() == [f'{x},{y}', 'pick', keys[index]['id'], ''],
                           f'the mark naming key {index}')
                self.assertIn('pickTarget', self.attribute(
                    f'#rampEditor .stop[data-index="{index}"]', 'class'))
                self.click_at(*at, ALT)
                self.let_go(Keys.ALT)
                eventually(lambda: self.selected() == [str(index), keys[index]['id']],
                           f'key {index} selected')
                self.assertEqual(self.browser.execute_script(
                    'return document.activeElement.dataset.index'), str(index))
        self.expect(what='nothing edited')

    def test_a_pick_takes_the_keys_as_they_are_at_the_click(self):
        (x, y), _, at = self.pixel_near(0.3)
        self.hover(*at, ALT)
        keys = ramp_in(self.server.document())
        eventually(lambda: self.mark()[2] == keys[1]['id'], 'the mark naming key 1')
        # Another page moves key 1 away, beyond key 2's reach of 0.3.
        self.server.call('PUT', '/api/document', {'scene': self.moved(1, 0.95)})
        eventually(lambda: self.attribute('#rampEditor .stop[data-index="1"]', 'style')
                   and '95%' in self.attribute('#rampEditor .stop[data-index="1"]', 'style'),
                   'the page following the other page')
        self.click_at(*at, ALT)
        eventually(lambda: self.selected() == ['0', keys[0]['id']], 'key 0, now the nearest')

    def moved(self, index, position):
        scene = self.server.document()['scene']
        ramp_in({'scene': scene})[index]['position'] = position
        return scene

    def test_alt_shift_click_adds_a_key_at_the_ratio_with_the_ramps_color_there(self):
        (x, y), ratio, at = self.pixel_near(0.3137)
        place = round(ratio, 4)
        self.assertNotEqual(place, round(ratio, 3), 'a place finer than the bar\'s 0.001')
        self.hover(*at, ALT | SHIFT)
        eventually(lambda: self.mark()[:2] == [f'{x},{y}', 'add'], 'the mark of an add')
        self.assertEqual(float(self.mark()[3]), place)
        self.assertIn(f'{place:.4f}', self.attribute('#probeMark', 'textContent'))
        # The ramp before the key, at its widest: pixel i is the ramp at i / 4095.
        width = 4096
        painted = self.server.call('GET', f'/api/ramp?width={width}&format=json')['colors']
        self.click_at(*at, ALT | SHIFT)
        added = self.wait_for_document(lambda d: len(ramp_in(d)) == 4, 'a fourth key')
        key = ramp_in(added)[3]
        self.assertEqual(key['position'], place)
        there = painted[round(place * (width - 1))]
        self.assertEqual(key['color'][:3], [float(f'{c:.4g}') for c in there[:3]])
        eventually(lambda: self.selected()[0] == '3', 'the new key selected')
        self.press(Keys.CONTROL, key='z')
        self.expect(what='the add undone in one step')


def channels_of(data_url):
    """The picture of a data URL as its width, height and rows of RGBA bytes."""
    width, height, rows, channels = png_pixels(base64.b64decode(data_url.split(',', 1)[1]))
    if channels != 4:
        raise AssertionError('a canvas\'s picture has alpha')
    return width, height, rows


class SnapshotTest(PictureTestCase):

    def setUp(self):
        super().setUp()
        self.ball_place = self.rect('#ballFrame')

    def slot(self, name):
        return self.attribute(f'[data-slot="{name}"]', 'data-state')

    def keep(self, name):
        """Keeps the ball as the snapshot once it is done; its picture."""
        self.wait_until_done()
        shown = self.picture('#ball')
        self.find('h1').click()  # out of the field last typed in
        self.press(key=name.lower())
        eventually(lambda: self.slot(name) == 'kept', f'{name} kept')
        return shown

    def edit_roughness(self, value):
        self.retype(self.find(self.field('default/roughness')), str(value))
        after = self.expect(argument('roughness', value), what=f'roughness {value}')
        self.wait_for_ball_of(after['revision'])
        self.wait_until_done()
        return after

    def showing(self):
        """The snapshot shown, and whether its frame and the ball's show."""
        return self.browser.execute_script("""
            return [document.getElementById('ballArea').dataset.showing,
                    !document.getElementById('snapshotFrame').hidden,
                    !document.getElementById('ballFrame').hidden];""")

    def test_a_b_and_c_toggle_the_kept_pictures_pixel_for_pixel_and_outlive_a_reload(self):
        self.type_into('default/roughness', 'a', Keys.ESCAPE)
        self.assertEqual(self.slot('A'), 'empty', 'an a typed into a field keeps nothing')
        self.find('h1').click()
        pictures = {'A': self.keep('A')}
        self.edit_roughness(0.5)
        pictures['B'] = self.keep('B')
        self.assertNotEqual(pictures['A'], pictures['B'])
        # (the key pressed, the snapshot shown after it)
        steps = [('a', 'A'), ('b', 'B'), ('a', 'A'), ('a', None), ('b', 'B'), ('b', None)]
        for key, name in steps:
            with self.subTest(key=key):
                self.press(key=key)
                eventually(lambda: self.showing() == [name or '', name is not None,
                                                      name is None], f'{name or "live"} shown')
                if name:
                    self.assertEqual(self.picture('#snapshotPicture'), pictures[name])
                    self.assertEqual(self.rect('#snapshotFrame'), self.ball_place,
                                     'in the ball\'s place')
        self.reopen()
        eventually(lambda: [self.slot(n) for n in 'ABC'] == ['kept', 'kept', 'empty'],
                   'A and B kept across the reload')
        self.press(key='a')
        eventually(lambda: self.showing()[0] == 'A', 'A shown')
        self.assertEqual(self.picture('#snapshotPicture'), pictures['A'])
        self.press(Keys.CONTROL, key='z')
        self.expect(what='the undo history kept across the reload too')

    def test_a_snapshot_kept_mid_edit_is_of_its_document_refined_to_the_end(self):
        self.retype(self.find(self.field('default/roughness')), '0.5')
        self.find('h1').click()
        self.press(key='a')
        after = self.expect(argument('roughness', 0.5), what='roughness 0.5')
        eventually(lambda: self.slot('A') == 'kept', 'A kept')
        self.assertEqual(self.attribute('[data-slot="A"]', 'data-revision'), str(after['revision']))
        self.wait_until_done()
        eventually(lambda: '(done)' in self.attribute('[data-slot="A"]', 'title'), 'A refined')
        self.press(key='a')
        eventually(lambda: self.showing()[0] == 'A', 'A shown')
        self.assertEqual(self.picture('#snapshotPicture'), self.picture('#ball'))

    def stored(self, script):
        """Runs script(database, done) on the page's store of snapshots."""
        return self.browser.execute_async_script(f"""
            const done = arguments[0];
            const opening = indexedDB.open('nq_rampReflection snapshots');
            opening.onsuccess = () => ({script})(opening.result, done);
            opening.onerror = () => done(String(opening.error));""")

    def test_the_snapshots_of_a_tab_not_opened_for_a_week_are_removed(self):
        day = 24 * 60 * 60 * 1000
        # (another tab's owner, when it was last opened: days ago, kept after a reload)
        owners = [('a tab of last week', 8, False), ('a tab of this week', 6, True)]
        for owner, days, _ in owners:
            self.stored(f"""(database, done) => {{
                const transaction = database.transaction(['snapshots', 'owners'], 'readwrite');
                transaction.objectStore('owners').put({{openedAt: Date.now() - {days * day}}},
                                                      '{owner}');
                transaction.objectStore('snapshots').put({{slot: 'A'}}, ['{owner}', 'A']);
                transaction.oncomplete = () => done(true);
            }}""")
        self.reopen()

        def keys(store, part):
            return set(self.stored(f"""(database, done) => {{
                const request = database.transaction('{store}').objectStore('{store}')
                  .getAllKeys();
                request.onsuccess = () => done(request.result.map((key) => {part}));
            }}"""))
        eventually(lambda: owners[0][0] not in keys('owners', 'key'), 'the store tidied')
        for owner, _, kept in owners:
            self.assertEqual(owner in keys('owners', 'key'), kept, owner)
            self.assertEqual(owner in keys('snapshots', 'key[0]'), kept, owner)

    def test_the_difference_is_absolute_scaled_and_black_against_itself(self):
        kept = self.keep('A')
        Select(self.find('#compareMode')).select_by_value('difference')
        self.press(key='a')
        eventually(lambda: self.attribute('#differenceLegend', 'data-largest') == '0',
                   'no difference')
        width, height, rows = channels_of(self.picture('#comparePicture'))
        self.assertEqual({bytes(row) for row in rows}, {bytes([0, 0, 0, 255]) * width},
                         'the snapshot against itself: black')
        self.edit_roughness(0.5)
        # The difference worked out here: each channel's, alpha's in every one.
        _, _, a = channels_of(kept)
        _, _, b = channels_of(self.picture('#ball'))
        differences = [[max(abs(p[i] - q[i]), abs(p[i - i % 4 + 3] - q[i - i % 4 + 3]))
                        for i in range(4 * width) if i % 4 != 3] for p, q in zip(a, b)]
        largest = max(max(row) for row in differences)
        self.assertGreater(largest, 0)
        fitting = max(s for s in (1, 2, 4, 8, 16, 32, 64, 128) if largest * s <= 255)
        # (the scale chosen, the scale it is)
        for chosen, scale in [('fit', fitting), ('4', 4), ('64', 64)]:
            with self.subTest(scale=chosen):
                Select(self.find('#differenceScale')).select_by_value(chosen)
                eventually(lambda: self.attribute('#differenceLegend', 'data-scale') == str(scale),
                           f'the difference × {scale}')
                self.assertEqual(self.attribute('#differenceLegend', 'data-largest'), str(largest))
                self.assertIn(f'× {scale}', self.attribute('#differenceLegend', 'textContent'))
                _, _, shown = channels_of(self.picture('#comparePicture'))
                self.assertEqual([[c for i, c in enumerate(row) if i % 4 != 3] for row in shown],
                                 [[min(255, d * scale) for d in row] for row in differences])

    def test_each_way_of_showing_a_snapshot(self):
        self.keep('A')
        self.press(key='a')
        # (the way, whether the snapshot's frame, the ball's and the picture
        # over the ball show)
        ways = [('alone', True, False, False), ('split', False, True, True),
                ('side', True, True, False), ('difference', False, True, True)]
        for way, snapshot, ball, over in ways:
            with self.subTest(way=way):
                Select(self.find('#compareMode')).select_by_value(way)
                eventually(lambda: self.browser.execute_script("""
                    return ['snapshotFrame', 'ballFrame', 'comparePicture'].map(
                        (id) => !document.getElementById(id).hidden);""")
                           == [snapshot, ball, over], f'{way}: the frames')
                if way != 'side':
                    shown = '#snapshotFrame' if snapshot else '#ballFrame'
                    self.assertEqual(self.rect(shown), self.ball_place, 'in the ball\'s place')
        Select(self.find('#compareMode')).select_by_value('side')
        left, top, right, bottom = self.rect('#snapshotFrame')
        ball = self.rect('#ballFrame')
        self.assertLessEqual(right, ball[0], 'side by side: the snapshot left of the ball')
        self.assertEqual([right - left, bottom - top, top],
                         [ball[2] - ball[0], ball[3] - ball[1], ball[1]])

    def test_restore_brings_the_snapshots_document_back_as_one_undo_step(self):
        kept = self.keep('A')
        self.edit_roughness(0.5)
        self.retype(self.find(self.field('default/ramp/1/position')), '0.3')
        self.expect(argument('roughness', 0.5), key_position(1, 0.3), what='two edits')
        self.press(key='a')
        self.find('#restoreSnapshot').click()
        after = self.expect(what='the snapshot\'s document')
        self.wait_for_ball_of(after['revision'])
        self.wait_until_done()
        self.press(key='a')
        eventually(lambda: self.showing()[0] == '', 'the live ball')
        self.assertEqual(self.picture('#ball'), kept, 'the live ball is the snapshot again')
        self.press(Keys.CONTROL, key='z')
        self.expect(argument('roughness', 0.5), key_position(1, 0.3),
                    what='the restore undone in one step')


class ScrubTest(PictureTestCase):

    # The labels scrubbed, as script that finds them.
    ROUGHNESS = "document.querySelector('[data-parameter=\"roughness\"] > label')"
    SAMPLES = "document.querySelector('[data-parameter=\"samples\"] > label')"
    WIDTH = "[...document.querySelectorAll('#stage .row > label')]" \
            ".find((label) => label.textContent === 'width')"
    EV = "document.querySelector('[data-key=\"default/ramp/1/color/stops\"]').closest('label')"

    def label_at(self, label):
        """A point on the label's own text."""
        left, top, _, bottom = self.browser.execute_script(f"""
            const box = ({label}).getBoundingClientRect();
            return [box.left, box.top, box.right, box.bottom];""")
        return left + 4, (top + bottom) / 2

    def scrub(self, label, moves, release=True):
        """Presses on the label, moves by each (pixels, modifiers) and lets go."""
        x, y = self.label_at(label)
        self.mouse('mousePressed', x, y, moves[0][1])
        for pixels, modifiers in moves:
            x += pixels
            self.mouse('mouseMoved', x, y, modifiers)
        if release:
            self.mouse('mouseReleased', x, y, moves[-1][1])
        return x, y

    def watch_edits(self):
        """Keeps the gesture flag of every edit the page sends."""
        self.browser.execute_script("""
            window.gestures = [];
            const send = window.fetch;
            window.fetch = (path, init) => {
              if (init && init.method === 'PUT') gestures.push(JSON.parse(init.body).gesture);
              return send(path, init);
            };""")

    def test_a_scrub_steps_by_the_fields_step_within_its_limits_as_one_undo_step(self):
        steps = [(4, 0)] * 10
        # (the label, the moves, the document after them)
        cases = [
            (self.ROUGHNESS, steps, argument('roughness', 0.18)),
            (self.ROUGHNESS, [(4, SHIFT)] * 10, argument('roughness', 0.09)),
            (self.ROUGHNESS, [(4, CTRL)] * 5, argument('roughness', 0.58)),
            (self.ROUGHNESS, [(-4, CTRL)] * 5, argument('roughness', 0)),
            (self.ROUGHNESS, steps + [(4, SHIFT)] * 10, argument('roughness', 0.19)),
            (self.SAMPLES, [(4, 0)] * 5, argument('samples', 13)),
            (self.SAMPLES, [(4, SHIFT)] * 20, argument('samples', 10)),
            (self.WIDTH, [(-4, CTRL)] * 10, stage('width', 540)),
            (self.EV, [(4, 0)] * 2, key_color(1, [2.2, 3, 4])),
        ]
        for label, moves, change in cases:
            with self.subTest(label=label, moves=len(moves), modifiers=moves[-1][1]):
                self.fresh()
                if label == self.EV:
                    self.stops()[1].click()
                self.watch_edits()
                self.scrub(label, moves)
                self.expect(change, what='the value scrubbed to')
                gestures = self.browser.execute_script('return window.gestures')
                self.assertIn(True, gestures, 'the steps sent marked as a drag')
                self.press(Keys.CONTROL, key='z')
                self.expect(what='the scrub undone in one step')

    def test_esc_during_a_scrub_puts_the_value_back_and_leaves_no_step(self):
        self.type_into('default/samples', SELECT_ALL, '4', Keys.TAB)
        self.expect(argument('samples', 4), what='samples 4')
        x, y = self.scrub(self.ROUGHNESS, [(4, 0)] * 10, release=False)
        self.expect(argument('samples', 4), argument('roughness', 0.18), what='the scrub on')
        self.press(key=Keys.ESCAPE)
        self.mouse('mouseMoved', x + 40, y)
        self.mouse('mouseReleased', x + 40, y)
        self.expect(argument('samples', 4), what='the roughness put back')
        self.assertEqual(self.attribute(self.field('default/roughness'), 'value'), '0.08')
        self.press(Keys.CONTROL, key='z')
        self.expect(what='the undo takes back the samples: the scrub left no step')

    def test_a_drag_in_the_field_a_label_holds_selects_its_text_and_scrubs_nothing(self):
        self.stops()[1].click()
        field = self.field('default/ramp/1/color/stops')
        left, top, right, bottom = self.rect(field)
        x, y = left + 3, (top + bottom) / 2
        self.mouse('mousePressed', x, y)
        for _ in range(10):
            x += 4
            self.mouse('mouseMoved', x, y)
        self.mouse('mouseReleased', x, y)
        # A scrub would have shown its steps in the field at once.
        self.assertEqual(self.attribute(field, 'data-committed'), '0')
        self.find('h1').click()
        self.expect(what='nothing scrubbed')

    def test_a_label_of_several_number_fields_scrubs_none(self):
        self.server.call('PUT', '/api/document', {'stage': {'environment': 'constant'}})
        self.reopen()
        before = self.wait_for_document(lambda d: d['stage']['environment'] == 'constant',
                                        'a constant environment')
        eventually(lambda: self.attribute(self.field('stage/environmentColor/r'), 'value'),
                   'the color\'s fields')
        self.scrub("[...document.querySelectorAll('#stage .row > label')]"
                   ".find((label) => label.textContent === 'color')", [(4, 0)] * 10)
        # A scrub would have shown its steps in a field at once.
        self.assertEqual([self.attribute(self.field(f'stage/environmentColor/{c}'),
                                         'data-committed') for c in 'rgb'], ['0.5'] * 3)
        self.find('h1').click()
        self.assertEqual(self.server.document()['revision'], before['revision'])


class ViewKeysTest(PictureTestCase):

    def test_f_1_and_2_zoom_and_2_to_1_opens_on_the_balls_middle(self):
        # (key, the frame's width after it); the pointer is away from the ball.
        self.hover(5, 5)
        steps = [('2', 1280), ('f', 640), ('2', 1280), ('1', 640), ('F', 640)]
        for key, width in steps:
            with self.subTest(key=key):
                self.press(key=key)
                eventually(lambda: self.frame_width() == width, f'the ball {width} wide')
                view = self.view()
                left, top, frame_width, frame_height = view['frame']
                area_left, area_top, area_width, area_height = view['area']
                self.assertAlmostEqual(left + frame_width / 2, area_left + area_width / 2, delta=1,
                                       msg='the ball\'s middle in the middle of the view')
                self.assertAlmostEqual(top + frame_height / 2, area_top + area_height / 2,
                                       delta=1)
        self.assertEqual(self.attribute('#zoomFit', 'aria-pressed'), 'true')

    def test_a_zoom_by_key_keeps_the_place_under_the_pointer(self):
        left, top, width, height = self.view()['frame']
        # (where the pointer is, as fractions of the ball)
        for place in [(0.3, 0.35), (0.6, 0.55)]:
            with self.subTest(place=place):
                self.press(key='f')
                eventually(lambda: self.frame_width() == 640, 'fit')
                x, y = left + place[0] * width, top + place[1] * height
                self.hover(x, y)
                self.press(key='2')
                eventually(lambda: self.frame_width() == 1280, '2:1')
                frame = self.view()['frame']
                self.assertAlmostEqual((x - frame[0]) / frame[2], place[0], delta=1 / 1280)
                self.assertAlmostEqual((y - frame[1]) / frame[3], place[1], delta=1 / 960)

    def test_space_drag_and_middle_drag_pan_a_zoomed_ball(self):
        self.find('#zoom2').click()
        eventually(lambda: self.frame_width() == 1280, '2:1')
        area_left, area_top, area_width, area_height = self.view()['area']
        middle = (area_left + area_width / 2, area_top + area_height / 2)
        self.hover(*middle)
        # (how: space held with the left button, or the middle button)
        for how in ('space', 'middle'):
            with self.subTest(how=how):
                before = self.view()['scroll']
                if how == 'space':
                    self.hold(Keys.SPACE)
                    self.drag('left', middle, [(-30, -10), (-30, -10)])
                    self.let_go(Keys.SPACE)
                else:
                    self.drag('middle', middle, [(40, 30)])
                moved = (-60, -20) if how == 'space' else (40, 30)
                eventually(lambda: self.view()['scroll'] == [before[0] - moved[0],
                                                             before[1] - moved[1]],
                           f'the view panned by {moved}')
        # A plain drag over the ball pans nothing.
        before = self.view()['scroll']
        self.drag('left', middle, [(-30, -30)])
        self.assertEqual(self.view()['scroll'], before)

    def test_the_ball_stays_where_it_is_while_the_status_lines_change(self):
        before = self.rect('#ballFrame')

        def recorded():
            shown = re.fullmatch(r'record ([\d.]+) of \d+ MiB', self.find('#recordStatus').text)
            return shown and float(shown[1]) > 0
        eventually(recorded, 'the record of the rays traced')
        self.wait_until_done()
        self.assertEqual(self.rect('#ballFrame'), before)

    def test_the_view_keys_type_into_a_field_not_the_view(self):
        field = 'default/roughness'
        self.type_into(field, (Keys.CONTROL, 'a'), '2', 'f', '1')
        self.assertEqual(self.attribute(self.field(field), 'value'), '2f1')
        self.assertEqual(self.frame_width(), 640)
        self.press(key=Keys.ESCAPE)
        self.find('h1').click()
        self.hover(*self.view()['area'][:2])
        self.press(key='2')
        eventually(lambda: self.frame_width() == 1280, '2:1 once the field is left')
        self.expect(what='nothing edited')


def main():
    artistTest.main()


if __name__ == '__main__':
    main()
