#!/usr/bin/python3
"""The live page in a real browser: headless Chromium driven by Selenium,
against an `nqpreview --serve` that the test starts on a free port.

    /usr/bin/python3 pageTest.py --nqpreview build/gcc/preview/nqpreview \\
        --library build/gcc/shader/nq_rampReflection.so --examples examples \\
        [--screenshot FILE] [unittest arguments]

Every check of an edit looks at the server's document too (GET
/api/document), so that a page that only redraws itself does not pass.
"""
import argparse
import json
import os
import re
import selectors
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from selenium import webdriver
from selenium.common.exceptions import StaleElementReferenceException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'
# Generous: the suite runs beside the rest of the tests on a busy machine.
PATIENCE = 60
WINDOW = (1500, 1100)

arguments = None  # set in main()


class Server:
    """nqpreview --serve SCENE --port 0, its URL read from the line it prints.

    Its session is kept in a state folder of its own (XDG_STATE_HOME), so
    that no test sees another's session or the user's; restart() starts it
    again on that folder and port, as a user does after a crash."""

    def __init__(self, scene, *options):
        self.scene, self.options = scene, options
        self.state = tempfile.mkdtemp(prefix='nq-state-')
        self.errors = os.path.join(self.state, 'stderr')
        self.start(0)

    def start(self, port, *more):
        with open(self.errors, 'a') as errors:
            self.process = subprocess.Popen(
                [arguments.nqpreview, '--serve', self.scene, '--port', str(port),
                 '--threads', arguments.threads, *self.options, *more],
                stdout=subprocess.PIPE, stderr=errors, text=True,
                env=dict(os.environ, XDG_STATE_HOME=self.state))
        self.url = self.read_url()
        match = re.match(r'(http://[^/]+:(\d+))/\?token=(\S+)$', self.url)
        if not match:
            raise AssertionError(f'unexpected URL line: {self.url!r}')
        self.origin, self.port, self.token = match[1], int(match[2]), match[3]

    def read_url(self):
        watcher = selectors.DefaultSelector()
        watcher.register(self.process.stdout, selectors.EVENT_READ)
        if not watcher.select(timeout=PATIENCE):
            self.process.kill()
            raise AssertionError('nqpreview --serve printed no URL')
        return self.process.stdout.readline().strip()

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.origin + path, data=data, method=method,
                                         headers={'X-NQ-Token': self.token,
                                                  'Content-Type': 'application/json'})
        with urllib.request.urlopen(request, timeout=PATIENCE) as response:
            return json.loads(response.read())

    def document(self):
        return self.call('GET', '/api/document')

    def kept(self):
        """The session as its state file holds it now (None before the
        first write)."""
        folder = os.path.join(self.state, 'nqpreview')
        for name in os.listdir(folder) if os.path.isdir(folder) else []:
            if re.fullmatch(r'session-[0-9a-f-]+\.json', name):
                with open(os.path.join(folder, name)) as file:
                    return json.load(file)
        return None

    def said(self):
        """What the server's runs wrote on stderr."""
        with open(self.errors) as file:
            return file.read()

    def kill(self):
        """The server ended as a crash ends it: nothing of it runs on."""
        self.process.kill()
        self.process.wait(timeout=PATIENCE)
        self.process.stdout.close()

    def restart(self, *more):
        self.kill()
        self.start(self.port, *more)

    def running(self):
        return self.process.poll() is None

    def stop(self):
        """Ctrl-C stops it cleanly (unless a test failed while it was down)."""
        if not self.running():
            shutil.rmtree(self.state, ignore_errors=True)
            return
        self.process.send_signal(signal.SIGINT)
        code = self.process.wait(timeout=PATIENCE)
        self.process.stdout.close()
        shutil.rmtree(self.state, ignore_errors=True)
        if code != 0:
            raise AssertionError(f'nqpreview --serve ended with {code} on SIGINT')


def chromium():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ('--headless=new', '--no-sandbox', '--disable-dev-shm-usage', '--disable-gpu',
                 f'--window-size={WINDOW[0]},{WINDOW[1]}', '--no-first-run'):
        options.add_argument(flag)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)


def eventually(check, what, timeout=PATIENCE):
    """Polls check() until it gives a true value, which it returns.

    The page redraws a panel by replacing its elements, so an element that
    check() found can be gone by its next call on it: that poll has seen
    nothing yet, and the next one finds the new element. Checks therefore
    find their elements themselves, each time."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = check()
        except StaleElementReferenceException:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f'timed out waiting for {what}')
        time.sleep(0.05)


def material_of(document):
    scene = document['scene']
    return next(i for i in scene['instances'] if i['name'] == scene['material'])


def ramp_of(document):
    return material_of(document)['arguments']['ramp']


def instance_of(document, name):
    return next(i for i in document['scene']['instances'] if i['name'] == name)


class PageTestCase(unittest.TestCase):
    """A server on one scene and a browser for the whole class; each test
    starts from the scene as loaded, on a freshly opened page."""
    scene = None

    @classmethod
    def server_options(cls):
        return []

    @classmethod
    def setUpClass(cls):
        cls.server = Server(os.path.join(arguments.examples, cls.scene), *cls.server_options())
        cls.addClassCleanup(cls.server.stop)
        cls.original = cls.server.document()
        cls.browser = chromium()
        cls.addClassCleanup(cls.browser.quit)

    def setUp(self):
        self.server.call('PUT', '/api/document',
                         {'scene': self.original['scene'], 'stage': self.original['stage']})
        self.browser.get(self.server.url)
        eventually(lambda: self.find('body').get_attribute('data-ready') == 'true', 'the page')
        self.wait_for_ball_of(self.server.document()['revision'])
        self.browser.get_log('browser')  # what the previous test left
        self.expected_console = []

    def tearDown(self):
        # The page logs no error of its own; a status the test provoked
        # (expected_console) shows as the browser's network entry.
        severe = [entry['message'] for entry in self.browser.get_log('browser')
                  if entry['level'] == 'SEVERE'
                  and not any(re.search(p, entry['message']) for p in self.expected_console)]
        self.assertEqual(severe, [], 'errors in the browser console')

    # What the page shows.

    def find(self, css):
        return self.browser.find_element(By.CSS_SELECTOR, css)

    def instance_text(self):
        return self.find('#instanceText').text

    def stops(self):
        return self.browser.find_elements(By.CSS_SELECTOR, '#rampEditor .stop')

    def picture(self, css):
        """The picture's pixels as a data URL, for comparing two states: a
        canvas as drawn, an image once decoded (a new pass may replace it
        meanwhile: then the next one's)."""
        return eventually(lambda: self.browser.execute_async_script("""
            const [selector, done] = arguments;
            const image = document.querySelector(selector);
            if (image instanceof HTMLCanvasElement) {
              done(image.toDataURL());
              return;
            }
            image.decode().then(() => {
              const canvas = document.createElement('canvas');
              canvas.width = image.naturalWidth;
              canvas.height = image.naturalHeight;
              canvas.getContext('2d').drawImage(image, 0, 0);
              done(canvas.toDataURL());
            }, () => done(null));""", css), f'{css} decoded')

    def ball_size(self):
        """The ball's size in pixels (a canvas is drawn as its pass comes)."""
        return self.browser.execute_script(
            "const b = document.getElementById('ball'); return [b.width, b.height];")

    def wait_for_ball_of(self, revision):
        def shown():
            # A canvas holds its pass once data-revision names it.
            return int(self.find('#ball').get_attribute('data-revision') or -1) >= revision
        eventually(shown, f'a pass of revision {revision}')

    def stop_look(self, index):
        """A stop's classes, place along the bar and mark, read in one go so
        that no redraw falls between them."""
        return self.browser.execute_script("""
            const stop = document.querySelector(
              `#rampEditor .stop[data-index="${arguments[0]}"]`);
            return [[...stop.classList], stop.style.left,
                    stop.querySelector('.mark').textContent];""", index)

    def wait_for_dragged_key(self, index):
        """The server's document once it holds where the page's drag of key
        index ended (its field shows it once the pointer is released): the
        page sends a drag coalesced, so the server can still be a step behind
        then, at a place the stop passed."""
        def dropped():
            field = self.find(f'[data-key="default/ramp/{index}/position"]')
            return float(field.get_attribute('value'))
        return self.wait_for_document(lambda d: ramp_of(d)[index]['position'] == dropped(),
                                      f'key {index} where the drag left it')

    def wait_for_document(self, check, what):
        """The server's document, once check(document) holds."""
        return eventually(lambda: (lambda d: d if check(d) else None)(self.server.document()),
                          what)

    # What the user does.

    def retype(self, field, text):
        """Replaces a field's text as a user does, committing it once."""
        field.send_keys(Keys.CONTROL, 'a')
        field.send_keys(text, Keys.TAB)

    def press(self, *held, key):
        chain = ActionChains(self.browser)
        for modifier in held:
            chain.key_down(modifier)
        chain.send_keys(key)
        for modifier in reversed(held):
            chain.key_up(modifier)
        chain.perform()


class DefaultScenePageTest(PageTestCase):
    scene = 'default.mi'

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if arguments.screenshot:
            cls.save_screenshot()

    @classmethod
    def save_screenshot(cls):
        cls.browser.get(cls.server.url)
        eventually(lambda: 'done' in cls.browser.find_element(By.ID, 'renderStatus').text,
                   'the refinement to finish')
        # The bar and swatch arrive beside the passes; let them land.
        eventually(lambda: cls.browser.execute_script(
            "return [...document.images].every((i) => i.complete && i.naturalWidth > 0)"),
            'every picture')
        cls.browser.save_screenshot(arguments.screenshot)

    def test_opening_with_the_token_refines_the_ball_to_the_target(self):
        with self.assertRaises(urllib.error.HTTPError) as refused:
            urllib.request.urlopen(self.server.origin + '/', timeout=PATIENCE)
        self.assertEqual(refused.exception.code, 403)
        stage = self.original['stage']
        status = eventually(lambda: re.fullmatch(
            r'pass (\d+) · (\d+) / (\d+) samples per pixel · [\d.]+ Mrays/s · done',
            self.find('#renderStatus').text), 'the last pass')
        self.assertEqual(int(status[2]), stage['samplesPerPixel'])
        self.assertEqual(int(status[3]), stage['samplesPerPixel'])
        size = [stage['width'], stage['height']]
        eventually(lambda: self.ball_size() == size, 'the ball at the stage\'s size')

        # Beside it, the record of the rays traced, of its default budget.
        def recorded():
            shown = re.fullmatch(r'record ([\d.]+) of 3072 MiB', self.find('#recordStatus').text)
            return shown and float(shown[1]) > 0
        eventually(recorded, 'the record of the rays traced')
        self.assertIn('shader "default"', self.instance_text())
        self.assertEqual(len(self.stops()), 3)

    def test_dragging_a_stop_moves_its_key_and_changes_ball_and_text(self):
        ball_before = self.picture('#ball')
        bar = self.find('#rampEditor .bar')
        ActionChains(self.browser).click_and_hold(self.stops()[1]) \
            .move_by_offset(-bar.size['width'] // 4, 0).release().perform()
        after = self.wait_for_dragged_key(1)
        moved = ramp_of(after)[1]
        self.assertAlmostEqual(moved['position'], 0.25, delta=0.02)
        # The key keeps its place in the array and its color.
        self.assertEqual([key['position'] for key in ramp_of(after)[::2]], [0, 1])
        self.assertEqual(moved['color'], ramp_of(self.original)[1]['color'])
        written = rf'"position"\s+{moved["position"]:g}\b'
        eventually(lambda: re.search(written, self.instance_text()), 'the text to follow')
        self.wait_for_ball_of(after['revision'])
        eventually(lambda: self.picture('#ball') != ball_before, 'a different ball')

    def test_a_long_drag_never_shows_an_older_pass_and_undoes_as_one_step(self):
        self.browser.execute_script("""
            window.shownPasses = [];
            const ball = document.getElementById('ball');
            new MutationObserver(() => window.shownPasses.push(
                [Number(ball.dataset.revision), Number(ball.dataset.pass)]))
              .observe(ball, {attributeFilter: ['data-pass']});""")
        drag = ActionChains(self.browser).click_and_hold(self.stops()[1])
        for _ in range(20):
            drag.move_by_offset(-6, 0).pause(0.02)
        drag.release().perform()
        moved = self.wait_for_dragged_key(1)
        self.assertLess(ramp_of(moved)[1]['position'], 0.45)
        self.wait_for_ball_of(moved['revision'])
        shown = [tuple(p) for p in self.browser.execute_script('return window.shownPasses')]
        self.assertEqual(shown, sorted(set(shown)), 'passes shown in order, none twice')
        self.assertIn(moved['revision'], [revision for revision, _ in shown])

        self.press(Keys.CONTROL, key='z')
        self.wait_for_document(lambda d: ramp_of(d)[1]['position'] == 0.5, 'the drag undone')

    def test_double_click_adds_a_key_delete_removes_it_and_undo_redo_step_through(self):
        bar = self.find('#rampEditor .bar')
        ActionChains(self.browser).move_to_element_with_offset(bar, -bar.size['width'] // 4, 0) \
            .double_click().perform()
        added = self.wait_for_document(lambda d: len(ramp_of(d)) == 4, 'a fourth key')
        key = ramp_of(added)[3]
        self.assertAlmostEqual(key['position'], 0.25, delta=0.01)
        # Its color is the ramp's there, as the library paints it (a key of
        # that color leaves the ramp at its place as it was).
        width = 1001  # pixel i is the ramp at i / 1000
        painted = self.server.call('GET', f'/api/ramp?width={width}&format=json')['colors']
        there = painted[round(key['position'] * (width - 1))]
        for channel, value in zip(key['color'][:3], there[:3]):
            self.assertAlmostEqual(channel, value, delta=0.01)
        self.assertEqual(len(self.stops()), 4)

        # The new stop has the focus. Each step, and the keys' positions after it:
        def positions():
            return [key['position'] for key in ramp_of(self.server.document())]
        four = positions()
        steps = [
            ('Delete', lambda: self.press(key=Keys.DELETE), four[:3]),
            ('Ctrl+Z', lambda: self.press(Keys.CONTROL, key='z'), four),
            ('Ctrl+Shift+Z', lambda: self.press(Keys.CONTROL, Keys.SHIFT, key='z'), four[:3]),
            ('Ctrl+Z again', lambda: self.press(Keys.CONTROL, key='z'), four),
            ('Backspace on key 0',
             lambda: (self.stops()[0].click(), self.press(key=Keys.BACKSPACE)), four[1:]),
        ]
        for name, act, expected in steps:
            with self.subTest(name):
                act()
                eventually(lambda: positions() == expected, f'keys {expected} after {name}')
                eventually(lambda: len(self.stops()) == len(expected), f'{len(expected)} stops')
                eventually(lambda: self.instance_text().count('"position"') == len(expected),
                           f'{len(expected)} keys in the text')

    def test_arrow_keys_nudge_the_selected_key(self):
        steps = [((), Keys.ARROW_RIGHT, 0.01), ((Keys.SHIFT,), Keys.ARROW_RIGHT, 0.11),
                 ((), Keys.ARROW_LEFT, 0.1), ((Keys.SHIFT,), Keys.ARROW_LEFT, 0)]
        self.stops()[0].click()
        for held, key, expected in steps:
            with self.subTest(key=key, held=held):
                self.press(*held, key=key)
                self.wait_for_document(
                    lambda d: abs(ramp_of(d)[0]['position'] - expected) < 1e-6,
                    f'key 0 at {expected}')

    def test_number_fields_take_values_beyond_what_the_controls_show(self):
        # (field, typed, the value on the server, the stop's place and mark)
        def position(index):
            return lambda d: ramp_of(d)[index]['position']

        def channel(index, rgb):
            return lambda d: ramp_of(d)[index]['color'][rgb]

        cases = [
            ('default/ramp/0/position', '-0.2', position(0), ('0%', '◂')),
            ('default/ramp/2/position', '1.5', position(2), ('100%', '▸')),
            ('default/ramp/1/color/r', '2.5', channel(1, 0), None),
            ('default/ramp/1/color/g', '-1', channel(1, 1), None),
            ('default/roughness', '1.5', lambda d: material_of(d)['arguments']['roughness'], None),
        ]
        for field, typed, on_server, stop in cases:
            with self.subTest(field):
                self.retype(self.find(f'[data-key="{field}"]'), typed)
                self.wait_for_document(lambda d: on_server(d) == float(typed), f'{field} {typed}')
                if stop:
                    classes, place, mark = self.stop_look(field.split('/')[2])
                    self.assertIn('outside', classes)
                    self.assertEqual((place, mark), stop)
        slider = self.find('[data-key="default/roughness/slider"]')
        self.assertEqual(slider.get_attribute('value'), '1')

    def test_slider_and_picker_edit_live_and_undo_as_one_step(self):
        def roughness(d):
            return material_of(d)['arguments']['roughness']
        slider = self.find('[data-key="default/roughness/slider"]')
        slider.send_keys(Keys.ARROW_RIGHT)
        self.wait_for_document(lambda d: roughness(d) == 0.081, 'roughness 0.081')
        eventually(lambda: self.find('[data-key="default/roughness"]').get_attribute('value')
                   == '0.081', 'the field to follow')

        # The picker shows and sets display colors: #808080 is 0.2159 linear.
        self.browser.execute_script("""
            const picker = document.querySelector('[data-key="default/ramp/1/color/picker"]');
            for (const value of ['#ff0000', '#808080']) {
              picker.value = value;
              picker.dispatchEvent(new Event('input', {bubbles: true}));
            }
            picker.dispatchEvent(new Event('change', {bubbles: true}));""")
        self.wait_for_document(lambda d: ramp_of(d)[1]['color'] == [0.2159] * 3, 'gray, linear')
        self.press(Keys.CONTROL, key='z')  # the picker's whole gesture
        before = ramp_of(self.original)[1]['color']
        self.wait_for_document(lambda d: ramp_of(d)[1]['color'] == before and roughness(d) == 0.081,
                               'the color before the picker')

    def test_tied_keys_keep_their_order_and_both_stops_show(self):
        self.retype(self.find('[data-key="default/ramp/2/position"]'), '0.5')
        after = self.wait_for_document(lambda d: ramp_of(d)[2]['position'] == 0.5, 'a tie')
        self.assertEqual([key['color'] for key in ramp_of(after)],
                         [key['color'] for key in ramp_of(self.original)])
        places = self.browser.execute_script("""
            return [...document.querySelectorAll('#rampEditor .stop')].map((stop) => {
              const box = stop.getBoundingClientRect();
              return [stop.querySelector('.index').textContent, box.left, box.top];
            });""")
        (_, left1, top1), (_, left2, top2) = places[1], places[2]
        self.assertEqual([index for index, _, _ in places], ['0', '1', '2'])
        self.assertAlmostEqual(left1, left2, delta=1)
        self.assertGreater(top2, top1, 'the later key of a tie is drawn below the earlier')

    def test_switching_the_curve_repaints_the_bar(self):
        bar_before = self.picture('#rampEditor .barImage')
        choice = Select(self.find('[data-parameter="interpolation"] select:not(.attach)'))
        self.assertEqual(choice.first_selected_option.text, 'smooth')
        choice.select_by_visible_text('linear')
        self.wait_for_document(lambda d: material_of(d)['arguments']['interpolation'] == 1,
                               'interpolation 1')
        eventually(lambda: re.search(r'"interpolation"\s+1\b', self.instance_text()), 'the text')
        eventually(lambda: self.picture('#rampEditor .barImage') != bar_before, 'a new bar')

    def test_the_swatch_bands_and_the_curve_choice_name_the_servers_curves(self):
        curves = self.server.call('GET', '/api/info')['interpolations']
        bands = self.browser.find_elements(By.CSS_SELECTOR, '#swatchBands span')
        self.assertEqual([band.text for band in bands], curves)
        self.assertIn(', '.join(curves), self.find('#swatch').get_attribute('alt'))
        choice = Select(self.find('[data-parameter="interpolation"] select:not(.attach)'))
        self.assertEqual([option.text for option in choice.options], curves)

    def test_a_faulty_text_shows_its_line_and_column_and_changes_nothing(self):
        faulty = '$include "nq_rampReflection.mi"\nshader "broken"\n    "nq_rampReflection" (\n' \
                 '        "roughness" oops\n    )\n'
        expected = self.command_line_fault(faulty)
        revision = self.server.document()['revision']
        text = self.instance_text()
        self.expected_console = [r'/api/parse .*400']
        self.find('#pasteText').send_keys(faulty)
        self.find('#readText').click()
        message = eventually(lambda: self.find('#parseMessage').text, 'a message')
        self.assertEqual(message, expected)
        self.assertEqual(self.server.document()['revision'], revision)
        self.assertEqual(self.instance_text(), text)

    def command_line_fault(self, text):
        """The fault nqpreview's command line reports for the text, without
        its file name: "line:column: message"."""
        with tempfile.TemporaryDirectory() as folder:
            path = os.path.join(folder, 'broken.mi')
            with open(path, 'w') as file:
                file.write(text)
            run = subprocess.run([arguments.nqpreview, path, '-o', os.path.join(folder, 'x.png'),
                                  '--quiet'], capture_output=True, text=True, timeout=PATIENCE)
        self.assertNotEqual(run.returncode, 0)
        match = re.search(re.escape(path) + r':(\d+:\d+: .*)', run.stderr)
        self.assertIsNotNone(match, run.stderr)
        return match[1]

    def test_copy_and_download_give_the_instance_text(self):
        text = self.server.document()['text']
        self.assertEqual(self.instance_text(), text.rstrip('\n'))
        self.browser.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': self.server.origin,
            'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})
        self.find('#copyText').click()
        eventually(lambda: self.find('#copyStatus').text == 'copied', 'copied')
        copied = self.browser.execute_async_script(
            'navigator.clipboard.readText().then(arguments[0], (e) => arguments[0](String(e)))')
        self.assertEqual(copied, text)
        with tempfile.TemporaryDirectory() as folder:
            self.browser.execute_cdp_cmd('Browser.setDownloadBehavior',
                                         {'behavior': 'allow', 'downloadPath': folder})
            self.find('#downloadText').click()
            path = os.path.join(folder, 'default.mi')
            eventually(lambda: os.path.exists(path), 'default.mi')
            with open(path) as file:
                self.assertEqual(file.read(), text)

    def test_reading_a_text_makes_it_the_edited_scene(self):
        with open(os.path.join(arguments.examples, 'glossy.mi')) as file:
            self.find('#pasteText').send_keys(file.read())
        self.find('#readText').click()
        after = self.wait_for_document(lambda d: d['scene']['material'] == 'glossy', 'glossy')
        self.assertEqual(material_of(after)['arguments']['roughness'], 0.3)
        eventually(lambda: 'shader "glossy"' in self.instance_text(), 'its text')
        self.assertEqual(self.find('#instancePicker').get_attribute('value'), 'glossy')

    def test_the_picker_offers_nqpreviews_instance_first_and_switches_the_ball(self):
        two = '$include "nq_rampReflection.mi"\n' \
              'shader "first" "nq_rampReflection" ("ramp" [{"position" 0, "color" 1 0 0}])\n' \
              'shader "second" "nq_rampReflection" ("rampOnly" on)\n'
        self.find('#pasteText').send_keys(two)
        self.find('#readText').click()
        read = self.wait_for_document(lambda d: d['scene']['material'] == 'second', 'the text')
        picker = Select(self.find('#instancePicker'))
        self.assertEqual([option.text for option in picker.options], ['second', 'first'])
        ball_before = self.picture('#ball')
        picker.select_by_visible_text('first')
        after = self.wait_for_document(lambda d: d['scene']['material'] == 'first', 'first')
        self.assertEqual(after['scene']['instances'], read['scene']['instances'])
        eventually(lambda: 'shader "first"' in self.instance_text(), 'its text')
        self.wait_for_ball_of(after['revision'])
        eventually(lambda: self.picture('#ball') != ball_before, 'the other instance on the ball')

    def test_stage_controls_reach_the_server_and_the_ball(self):
        def choose(key, text):
            return lambda: Select(self.find(f'[data-key="{key}"]')).select_by_visible_text(text)

        def click(key):
            return lambda: self.find(f'[data-key="{key}"]').click()

        def retype(key, text):
            return lambda: self.retype(self.find(f'[data-key="{key}"]'), text)

        # (what the user does, the stage it leads to on the server)
        steps = [
            (choose('stage/object', 'torus'), {'object': 'torus'}),
            (choose('stage/environment', 'constant'), {'environment': 'constant'}),
            (retype('stage/environmentColor/g', '0.9'), {'environmentColor': [0.5, 0.9, 0.5]}),
            (click('stage/ground'), {'ground': False}),
            (click('stage/secondSphere'), {'secondSphere': False}),
            (retype('stage/width', '200'), {'width': 200}),
            (retype('stage/height', '150'), {'height': 150}),
            (retype('stage/samplesPerPixel', '4'), {'samplesPerPixel': 4}),
            (retype('stage/depth', '2'), {'depth': 2}),
        ]
        expected = dict(self.original['stage'])
        for act, change in steps:
            with self.subTest(change):
                ball_before = self.picture('#ball')
                act()
                expected.update(change)
                after = self.wait_for_document(lambda d: d['stage'] == expected, str(change))
                self.wait_for_ball_of(after['revision'])
                if 'depth' not in change:  # nothing on this stage is deep enough to show it
                    eventually(lambda: self.picture('#ball') != ball_before, 'another ball')
        eventually(lambda: self.ball_size() == [200, 150], 'a ball of 200 × 150')
        eventually(lambda: '/ 4 samples per pixel' in self.find('#renderStatus').text, 'the target')

    def test_a_refused_value_shows_the_servers_message_beside_its_control(self):
        self.expected_console = [r'/api/document .*400']
        self.retype(self.find('#stage [data-key="stage/width"]'), '5000')
        message = eventually(lambda: self.find('[data-error="stage/width"]').text, 'a message')
        self.assertIn('width', message)
        self.assertEqual(self.server.document()['stage'], self.original['stage'])
        # The page is back at the document the server holds.
        self.assertEqual(self.find('#stage [data-key="stage/width"]').get_attribute('value'),
                         str(self.original['stage']['width']))


class AttachedScenePageTest(PageTestCase):
    scene = 'attached.mi'
    both = {('roughness', 'cells'), ('color', 'tint')}

    def attachments(self, text):
        """The attached parameters of a text, as (parameter, instance) pairs."""
        return set(re.findall(r'"(\w+)"\s*=\s*"(\w+)"', text))

    def roughness_row(self):
        return self.find('#parameters [data-parameter="roughness"]')

    def test_editing_a_helper_keeps_every_attachment(self):
        self.assertEqual(self.attachments(self.instance_text()), self.both)
        self.assertIn('attached to cells', self.roughness_row().text)
        self.retype(self.find('#helpers [data-helper="cells"] [data-key="cells/high"]'), '0.7')
        after = self.wait_for_document(
            lambda d: instance_of(d, 'cells')['arguments']['high'] == 0.7, 'cells.high 0.7')
        self.assertEqual(material_of(after)['arguments']['roughness'], {'attach': 'cells'})
        self.assertEqual(ramp_of(after)[1]['color'], {'attach': 'tint'})
        text = eventually(lambda: (lambda t: t if re.search(r'"high"\s+0\.7\b', t) else None)(
            self.instance_text()), 'the text to follow')
        self.assertEqual(self.attachments(text), self.both)

    def test_detaching_gives_a_value_and_attaching_again_restores_it(self):
        Select(self.roughness_row().find_element(By.CSS_SELECTOR, 'select.attach')) \
            .select_by_value('')
        detached = self.wait_for_document(
            lambda d: not isinstance(material_of(d)['arguments']['roughness'], dict), 'a value')
        self.assertEqual(material_of(detached)['arguments']['roughness'], 0)
        eventually(lambda: self.attachments(self.instance_text()) == {('color', 'tint')},
                   'the text without the attachment')
        Select(self.roughness_row().find_element(By.CSS_SELECTOR, 'select.attach')) \
            .select_by_value('cells')
        self.wait_for_document(
            lambda d: material_of(d)['arguments']['roughness'] == {'attach': 'cells'}, 'attached')
        eventually(lambda: self.attachments(self.instance_text()) == self.both,
                   'the attachment in the text')


class LibraryReloadPageTest(PageTestCase):
    """The server on a copy of the built library, which the test then
    rebuilds: once broken, once whole."""
    scene = 'default.mi'

    @classmethod
    def server_options(cls):
        folder = tempfile.mkdtemp()
        cls.addClassCleanup(shutil.rmtree, folder)
        cls.library = os.path.join(folder, os.path.basename(arguments.library))
        shutil.copy(arguments.library, cls.library)
        declaration = os.path.splitext(arguments.library)[0] + '.mi'
        shutil.copy(declaration, folder)
        return ['--library', cls.library]

    def rebuild(self, content, seconds_later):
        """Puts a new library file in place as a linker does (a new file
        renamed over the old), with a file time unlike any before."""
        fresh = self.library + '.new'
        with open(fresh, 'wb') as file:
            file.write(content)
        stamp = os.stat(arguments.library).st_mtime + seconds_later
        os.utime(fresh, (stamp, stamp))
        os.replace(fresh, self.library)

    def test_the_header_names_the_library_file_and_gives_its_path_on_hover(self):
        # So that a picture of the page shows no folder of the machine.
        shown = eventually(lambda: re.fullmatch(r'library (\S+) · built .+',
                                                self.find('#library').text), 'the library')
        self.assertEqual(shown[1], os.path.basename(self.library))
        self.assertEqual(self.find('#library').get_attribute('title'), self.library)

    def test_a_broken_build_is_shown_and_a_whole_one_is_used(self):
        def library():
            return self.find('#library').text

        def reload_error():
            return self.find('#reloadError')

        first = eventually(lambda: re.search(r'built (\S+ \S+)', library()), 'the build')[1]
        self.assertFalse(reload_error().is_displayed())
        self.rebuild(b'not a shared object', 3600)
        message = eventually(lambda: reload_error().text, 'the loader\'s message')
        self.assertTrue(message.startswith('library not reloaded: '), message)
        self.assertIn(first, library(), 'the old build stays in use')

        with open(arguments.library, 'rb') as file:
            self.rebuild(file.read(), 7200)
        eventually(lambda: not reload_error().is_displayed(), 'the message to go')
        self.assertNotIn(first, library())
        self.wait_for_ball_of(self.server.document()['revision'])


def main():
    global arguments
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument('--nqpreview', required=True)
    parser.add_argument('--library', required=True, help='the built nq_rampReflection.so')
    parser.add_argument('--examples', required=True)
    parser.add_argument('--screenshot', help='where to save a picture of the page')
    parser.add_argument('--threads', default='0',
                        help="the server's rendering threads (0: all cores)")
    arguments, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == '__main__':
    main()
