// An edit of this page's that came after another page's (409): what
// changed on each side since the revision this page's edits were made on
// (base), this page's changes made again on the other's document (keep
// mine), and the step that taking the other's document is (take theirs),
// whose undo brings this page's changes back on whatever the document
// then is, and nothing else of the other page's.
import {applyChanges, changesBetween, isKey, sameValue, valueAt} from './documentChanges.js';
import {keyMoved, labelOf, placeOf} from './documentPlaces.js';

// The places each side changed, in words; where a key of this page's
// change stands elsewhere on the other side, or is gone there, it says so.
export function conflictSummary(base, mine, theirs) {
  const sides = (after) => changesBetween(base, after);
  const change = ({path, from, to}) => (!isKey(path.at(-1)) ? ''
    : from === undefined ? ' added' : to === undefined ? ' removed' : '');
  return {
    theirs: sides(theirs).map((c) => placeOf(c.path, theirs, base) + change(c)),
    mine: sides(mine).map((c) => {
      // A key this page added is not on the other side, by its nature.
      const added = c.from === undefined && isKey(c.path.at(-1));
      const moved = keyMoved(added ? c.path.slice(0, -1) : c.path, mine, theirs);
      const there = moved === null ? '' : moved === 'removed' ? ' (removed there)'
        : ` (${moved} there)`;
      return placeOf(c.path, mine, base) + change(c) + there;
    }),
  };
}

// This page's changes, each labelled as the page showed it.
function ownChanges(base, mine) {
  return changesBetween(base, mine).map((c) => ({...c, where: labelOf(c.path, base, mine)}));
}

// This page's changes made on the other's document, by key: {document,
// missed}, missed the changes whose key the other page removed.
export function keptMine(base, mine, theirs) {
  const {document, missed} = applyChanges(theirs, ownChanges(base, mine), {checked: false});
  return {document, missed};
}

// Taking the other's document as a step of this page's: from this page's
// values to the other's, at the places this page changed alone.
export function theirsStep(base, mine, theirs) {
  return ownChanges(base, mine)
    .map(({to, ...change}) => ({...change, from: to, to: valueAt(theirs, change.path)}))
    .filter(({from, to}) => !sameValue(from, to));
}
