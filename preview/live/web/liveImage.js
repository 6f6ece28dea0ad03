// An image that follows the server: load() fetches it again, and calls made
// while a fetch runs fold into one more fetch after it, so that only the
// latest state is asked for.
import {getImage} from './api.js';
import {showImage} from './dom.js';

export function followingImage(image, pathNow) {
  let running = false;
  let wanted = false;
  return async function load() {
    wanted = true;
    if (running) return;
    running = true;
    while (wanted) {
      wanted = false;
      try {
        const answer = await getImage(pathNow());
        if (answer) showImage(image, answer.url);
        image.title = '';
      } catch (error) {
        image.title = error.message;
      }
    }
    running = false;
  };
}
