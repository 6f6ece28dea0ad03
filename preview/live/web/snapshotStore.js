// The snapshots of a tab, kept for a reload of the page as its undo history
// is: in the browser's IndexedDB, since their pictures are too large for
// the tab's sessionStorage (where the history is). Each snapshot is one
// record under its owner: the session's name (the server's port and
// token, as the history's) and an id of the tab's own, kept in its
// sessionStorage, so that each tab has its own snapshots as it has its own
// history and a fresh session starts without. Each owner has a record of
// when it was last opened; the snapshots of one not opened for a week are
// removed.
const databaseName = 'nq_rampReflection snapshots';
const tabName = 'nq_rampReflection tab';
const week = 7 * 24 * 60 * 60 * 1000;

function answer(request) {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function openDatabase() {
  const request = indexedDB.open(databaseName, 1);
  request.onupgradeneeded = () => {
    // snapshots: [owner, slot] → the snapshot; owners: owner → {openedAt}
    request.result.createObjectStore('snapshots');
    request.result.createObjectStore('owners');
  };
  return answer(request);
}

function tabId() {
  let id = sessionStorage.getItem(tabName);
  if (id === null) {
    id = crypto.randomUUID();
    sessionStorage.setItem(tabName, id);
  }
  return id;
}

// The keys of an owner's snapshots.
function ownedBy(owner) {
  return IDBKeyRange.bound([owner], [owner, []]);
}

export class SnapshotStore {
  constructor(sessionName) {
    this.owner = `${sessionName} ${tabId()}`;
    this.database = openDatabase();
  }

  // The tab's snapshots as kept; the tab is marked as opened now, and the
  // snapshots of owners not opened for a week go.
  async load() {
    const database = await this.database;
    const transaction = database.transaction(['snapshots', 'owners'], 'readwrite');
    const snapshots = transaction.objectStore('snapshots');
    const owners = transaction.objectStore('owners');
    const [names, opened] = await Promise.all([answer(owners.getAllKeys()),
      answer(owners.getAll())]);
    const now = Date.now();
    names.forEach((owner, index) => {
      if (owner === this.owner || now - opened[index].openedAt <= week) return;
      owners.delete(owner);
      snapshots.delete(ownedBy(owner));
    });
    owners.put({openedAt: now}, this.owner);
    return answer(snapshots.getAll(ownedBy(this.owner)));
  }

  async save(slot, snapshot) {
    const database = await this.database;
    const transaction = database.transaction('snapshots', 'readwrite');
    transaction.objectStore('snapshots').put({...snapshot, slot}, [this.owner, slot]);
    await new Promise((resolve, reject) => {
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
    });
  }
}
