#!/usr/bin/python3
"""The live page's session in headless Chromium against `nqpreview --serve`,
with the harness of pageTest.py:

    /usr/bin/python3 sessionTest.py --nqpreview build/gcc/preview/nqpreview \\
        --library build/gcc/shader/nq_rampReflection.so --examples examples \\
        [unittest arguments]

Keys have identity: two pages, one removing a key while the other types in
the key after it, then "keep mine", or "take theirs" and Ctrl+Z; a text
left in a field, which moves with its key when the page follows; an undo
whose key another page removed. The session outlives its server: a server
killed and started again with a page open and an edit made while it was
away, or before the page was reloaded while it was away, and one started
afresh, whose old address tells a person how to get back. Every edit is
checked on the server (GET /api/document).
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import artistTest  # noqa: E402
import pageTest  # noqa: E402
from pageTest import eventually, material_of  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ramp_in = artistTest.ramp_in
SELECT_ALL = (Keys.CONTROL, 'a')
UNDO = (Keys.CONTROL, 'z')


def by_id(document):
    """The keys by id: (position, color)."""
    return {key['id']: (key['position'], key['color']) for key in ramp_in(document)}


class KeyIdentityTest(artistTest.TwoPagesTestCase):
    """Two pages on one server: the other page removes key 0 while this one
    types into key 1, so that key 1 is key 0 by the time this page's edit
    reaches the server."""

    def setUp(self):
        super().setUp()
        self.ids = [key['id'] for key in ramp_in(self.server.document())]

    def other_removes(self, index):
        count = len(ramp_in(self.server.document()))
        self.other.find_element(By.CSS_SELECTOR, f'[data-key="remove/{index}"]').click()
        return self.wait_for_document(lambda d: len(ramp_in(d)) == count - 1,
                                      f'key {index} removed by the other page')

    def red_of_key_one_after_key_zero_went(self):
        """This page types 0.9 into key 1's R, the other page removes key 0,
        and Enter here commits the text on the revision before: the
        conflict banner shows."""
        self.expected_console = [r'/api/document .*409']
        self.type_into('default/ramp/1/color/r', SELECT_ALL, '0.9')
        self.other_removes(0)
        self.press(key=Keys.ENTER)
        eventually(lambda: self.attribute('#conflict', 'hidden') is None, 'the conflict')

    def test_keep_mine_writes_on_the_key_typed_in_and_the_banner_says_it_moved(self):
        self.red_of_key_one_after_key_zero_went()
        theirs, mine = self.find('#conflictText').text.split('Your edit')
        self.assertIn('default ramp[0] removed', theirs)
        self.assertIn('default ramp[1].color[0] (ramp[0] there)', mine)
        self.find('#keepMine').click()
        kept = self.wait_for_document(lambda d: by_id(d)[self.ids[1]][1][0] == 0.9,
                                      'the red on the key typed in')
        self.assertEqual([key['id'] for key in ramp_in(kept)], self.ids[1:],
                         'key 0 stays removed')
        self.assertEqual(by_id(kept)[self.ids[2]], by_id(self.original)[self.ids[2]],
                         'the key now at index 1 is as it was')
        # Index paths name the key's place now; its id names the key.
        eventually(lambda: self.attribute('[data-key="default/ramp/0/color/r"]', 'value') == '0.9'
                   and self.attribute('#keyList .key[data-index="0"]', 'data-key-id')
                   == self.ids[1], 'the key at index 0 on this page')
        self.wait_for_ball_of(kept['revision'])

    def test_take_theirs_then_undo_brings_mine_back_and_keeps_the_other_pages_edit(self):
        self.red_of_key_one_after_key_zero_went()
        self.find('#takeTheirs').click()
        eventually(lambda: self.attribute('#conflict', 'hidden') is not None
                   and len(self.stops()) == 2, 'the other page\'s document')
        revision = self.server.document()['revision']
        self.press(*UNDO[:1], key=UNDO[1])
        mine = self.wait_for_document(lambda d: d['revision'] > revision, 'the undo')
        self.assertEqual([key['id'] for key in ramp_in(mine)], self.ids[1:],
                         'key 0 stays removed')
        self.assertEqual(by_id(mine)[self.ids[1]][1][0], 0.9, 'this page\'s red back')
        self.press(*UNDO[:1], key=UNDO[1])
        before = by_id(self.original)[self.ids[1]][1][0]
        undone = self.wait_for_document(lambda d: by_id(d)[self.ids[1]][1][0] == before,
                                        'the red taken back')
        self.assertEqual(len(ramp_in(undone)), 2)

    def test_a_text_left_in_a_field_moves_with_its_key_when_the_page_follows(self):
        # A text that is no number stays in key 1's R when this page leaves
        # the field; the other page removes key 0 and this page follows:
        # the row, its text, its mark and its message go with the key to
        # index 0. Mended, the text is entered on that key, with no conflict.
        red = 'default/ramp/1/color/r'
        self.type_into(red, SELECT_ALL, '0.9x', Keys.TAB)
        eventually(lambda: '0.9x' in (self.attribute('[data-error="default/ramp/1/color"]',
                                                     'textContent') or ''), 'the refusal')
        self.other_removes(0)
        eventually(lambda: len(self.stops()) == 2, 'this page following')
        moved = 'default/ramp/0/color/r'
        self.assertEqual(self.attribute(self.field(moved), 'value'), '0.9x')
        self.assertIn('invalid', self.attribute(self.field(moved), 'class'))
        self.assertEqual(self.attribute('[data-error="default/ramp/0/color"]', 'textContent'),
                         'key 0 R: "0.9x" is not a number')
        self.assertEqual(self.browser.execute_script(
            "return [...document.querySelectorAll('#keyList .key')].map((row) => "
            "[row.dataset.index, row.dataset.keyId]);"),
            [['0', self.ids[1]], ['1', self.ids[2]]], 'a row per key, in order')
        self.type_into(moved, SELECT_ALL, '0.9', Keys.ENTER)
        kept = self.wait_for_document(lambda d: by_id(d)[self.ids[1]][1][0] == 0.9,
                                      'the red on the key typed in')
        self.assertEqual([key['id'] for key in ramp_in(kept)], self.ids[1:])
        self.assertEqual(by_id(kept)[self.ids[2]], by_id(self.original)[self.ids[2]],
                         'the key now at index 1 as it was')
        self.assertIsNotNone(self.attribute('#conflict', 'hidden'), 'no conflict')
        eventually(lambda: self.attribute('[data-error="default/ramp/0/color"]', 'textContent')
                   == '', 'the message gone with the text')

    def test_an_undo_whose_key_another_page_removed_says_so_and_changes_nothing(self):
        self.type_into('default/ramp/2/position', SELECT_ALL, '0.8', Keys.TAB)
        self.wait_for_document(lambda d: ramp_in(d)[2]['position'] == 0.8, 'key 2 at 0.8')
        removed = self.other_removes(2)
        eventually(lambda: len(self.stops()) == 2, 'this page following')
        self.find('#rampEditor .bar').click()  # the focus off the fields
        self.press(*UNDO[:1], key=UNDO[1])
        notice = eventually(lambda: self.find('#notice').text, 'the notice')
        self.assertEqual(notice, 'not undone: default ramp[2].position (the key at 0.8): '
                                 'another page removed the key')
        self.assertEqual(self.server.document(), removed)


class RestartTest(artistTest.ArtistTestCase):
    """One page open while its server is killed and started again."""

    def setUp(self):
        super().setUp()
        # A test that fails while the server is down leaves it running.
        self.addCleanup(lambda: self.server.running() or self.server.start(self.server.port))

    def connection(self):
        return self.attribute('#connection', 'data-state')

    def test_a_server_started_again_takes_the_edit_made_while_it_was_away(self):
        self.expected_console = [r'ERR_CONNECTION_REFUSED', r'WebSocket connection']
        roughness = '[data-key="default/roughness"]'
        self.type_into('default/roughness', SELECT_ALL, '0.3', Keys.TAB)
        self.wait_for_document(lambda d: material_of(d)['arguments']['roughness'] == 0.3,
                               'roughness 0.3')
        eventually(lambda: self.server.kept() and material_of(self.server.kept()['document'])
                   ['arguments']['roughness'] == 0.3, 'the state file to hold it')
        token = self.server.token
        self.server.kill()
        eventually(lambda: self.connection() == 'away', 'the page to see the server gone')

        self.type_into('default/ramp/1/color/r', SELECT_ALL, '0.7', Keys.TAB)
        banner = eventually(lambda: self.attribute('#connection', 'data-unsent') == '1'
                            and self.find('#connection').text, 'the edit kept')
        self.assertIn('1 edit of this page waits here and goes once it answers', banner)
        self.assertEqual(self.attribute('[data-key="default/ramp/1/color/r"]', 'value'), '0.7')
        self.assertEqual(self.attribute(roughness, 'value'), '0.3')

        self.server.start(self.server.port)
        self.assertEqual(self.server.token, token, 'the session\'s token kept')
        self.assertIn('nqpreview: resuming the session of ', self.server.said())
        after = self.wait_for_document(lambda d: ramp_in(d)[1]['color'][0] == 0.7, 'the edit')
        self.assertEqual(material_of(after)['arguments']['roughness'], 0.3)
        eventually(lambda: self.connection() == 'connected'
                   and self.attribute('#connection', 'hidden') is not None, 'the page back')
        self.wait_for_ball_of(after['revision'])

    def asks_before_leaving(self):
        """Whether the page asks the browser to ask before it goes (the
        browser's own dialog is not shown headless)."""
        return self.browser.execute_script("""
            const leaving = new Event('beforeunload', {cancelable: true});
            dispatchEvent(leaving);
            return leaving.defaultPrevented;""")

    def test_an_edit_made_while_the_server_is_away_outlives_a_reload(self):
        # The page asks before it goes while it holds the edit, and keeps it
        # in the tab; the page opened again once the server is back sends it.
        self.expected_console = [r'ERR_CONNECTION_REFUSED', r'WebSocket connection']
        self.assertFalse(self.asks_before_leaving(), 'nothing held: no question')
        self.server.kill()
        eventually(lambda: self.connection() == 'away', 'the page to see the server gone')
        self.type_into('default/ramp/1/color/r', SELECT_ALL, '0.7', Keys.TAB)
        eventually(lambda: self.attribute('#connection', 'data-unsent') == '1', 'the edit kept')
        self.assertTrue(self.asks_before_leaving(), 'an edit held: the page asks')
        self.browser.refresh()  # the browser's own page: the server is not there
        self.server.start(self.server.port)
        self.reopen()
        after = self.wait_for_document(lambda d: ramp_in(d)[1]['color'][0] == 0.7, 'the edit')
        self.assertEqual(ramp_in(after)[1]['color'][1:], ramp_in(self.original)[1]['color'][1:])
        eventually(lambda: self.attribute('[data-key="default/ramp/1/color/r"]', 'value') == '0.7'
                   and 'not sent when it was left are sent now' in self.find('#notice').text,
                   'the page showing it')
        # Taken, it is kept no more: the next reload sends nothing.
        revision = self.server.document()['revision']
        self.reopen()
        self.wait_for_ball_of(revision)
        self.assertEqual(self.server.document()['revision'], revision)
        # Its undo step came along.
        self.press(Keys.CONTROL, key='z')
        self.wait_for_document(lambda d: ramp_in(d)[1]['color'] == ramp_in(self.original)[1]
                               ['color'], 'the edit undone')

    def test_a_server_started_afresh_says_how_to_get_back(self):
        self.expected_console = [r'ERR_CONNECTION_REFUSED', r'WebSocket connection',
                                 r'status of 403']
        old = self.server.url
        self.server.restart('--fresh')
        self.assertNotEqual(self.server.url, old)
        banner = eventually(lambda: self.connection() == 'token'
                            and self.find('#connection').text, 'the page to say so')
        self.assertIn('Open the address nqpreview printed when it started', banner)
        self.type_into('default/roughness', SELECT_ALL, '0.4', Keys.TAB)
        eventually(lambda: '1 edit of this page did not reach it'
                   in self.find('#connection').text, 'the edit said')
        self.assertEqual(self.attribute('[data-key="default/roughness"]', 'value'), '0.4')

        # The old address, opened again, is a page for a person.
        page = self.browser.current_window_handle
        self.browser.switch_to.new_window('tab')
        self.browser.get(old)
        text = self.find('body').text
        self.assertIn('token is wrong or has expired', text)
        self.assertNotIn('{', text)
        self.browser.close()
        self.browser.switch_to.window(page)


def main():
    unittest.main(argv=pageTest.parse_arguments(__doc__.splitlines()[0]), verbosity=2)


if __name__ == '__main__':
    main()
