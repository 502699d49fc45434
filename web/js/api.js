// JSON calls to the local server. A refusal (status 4xx/5xx) becomes an ApiError that carries
// the server's own `error` text when it sent one.
export class ApiError extends Error {
  constructor(message, status, body) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

export async function api(path, body) {
  const init = body === undefined
    ? { method: 'GET' }
    : { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) };
  let response;
  try {
    response = await fetch(path, init);
  } catch (err) {
    throw new ApiError('Lumetra is not answering (' + err.message + ')', 0, null);
  }
  const text = await response.text();
  let data = null;
  try {
    data = text ? JSON.parse(text) : null;
  } catch (err) {
    data = null;
  }
  if (!response.ok) {
    const message = data && typeof data.error === 'string' && data.error
      ? data.error
      : 'request failed (' + response.status + ' ' + path + ')';
    throw new ApiError(message, response.status, data);
  }
  return data;
}

export const post = (path, body) => api(path, body || {});
