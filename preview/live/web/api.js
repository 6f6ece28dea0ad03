// Requests to nqpreview's live server. The server keeps the run's token in a
// cookie after the first visit; the token in the page's address goes along as
// a header too, so that requests made before the cookie is stored get through.
const token = new URLSearchParams(location.search).get('token');

export class ApiError extends Error {
  constructor(status, body) {
    super(body.error || `HTTP ${status}`);
    this.status = status;
    this.field = body.field;
    this.line = body.line;
    this.column = body.column;
    this.body = body;
  }
}

function headersWith(extra = {}) {
  return token ? {...extra, 'X-NQ-Token': token} : extra;
}

async function errorOf(response) {
  let body;
  try {
    body = await response.json();
  } catch {
    body = {error: `${response.status} ${response.statusText}`};
  }
  return new ApiError(response.status, body);
}

async function request(method, path, body, contentType) {
  const init = {method, cache: 'no-store', headers: headersWith()};
  if (body !== undefined) {
    init.body = body;
    init.headers = headersWith({'Content-Type': contentType});
  }
  const response = await fetch(path, init);
  if (!response.ok) throw await errorOf(response);
  return response;
}

export async function getJson(path) {
  return (await request('GET', path)).json();
}

// A JSON body sent as the text it is, its answer's JSON.
export async function sendJsonText(method, path, text) {
  return (await request(method, path, text, 'application/json')).json();
}

export async function postText(path, text) {
  return (await request('POST', path, text, 'text/plain')).json();
}

// A WebSocket to the server: the token goes in the address, as a socket
// takes no header of the page's; binary messages arrive as ArrayBuffers.
export function openSocket(path) {
  const url = new URL(path, location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';
  if (token) url.searchParams.set('token', token);
  const socket = new WebSocket(url);
  socket.binaryType = 'arraybuffer';
  return socket;
}

// A binary answer's bytes, with the response's headers.
export async function getBytes(path) {
  const response = await request('GET', path);
  return {bytes: await response.arrayBuffer(), headers: response.headers};
}

// An image as an object URL with the response's headers; null when the
// server answers 204 (nothing new in time).
export async function getImage(path) {
  const response = await request('GET', path);
  if (response.status === 204) return null;
  return {url: URL.createObjectURL(await response.blob()), headers: response.headers};
}
