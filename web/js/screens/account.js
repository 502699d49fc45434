// The master-server account: sign in or create an account (user name and password, typed on the
// on-screen keyboard from a pad), sign out, and the master server's address. The page talks to
// the master server directly; the signed-in account is kept through /api/config, where the
// back end protects the token at rest.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { api } from '../api.js';
import { store, saveConfig } from '../store.js';
import { field, button } from '../ui/controls.js';
import { toast, toastError } from '../ui/toast.js';
import { focusEl } from '../input/focus.js';

const account = () => (store.config.account && typeof store.config.account === 'object' ? store.config.account : {});

// A call to the master server: the answer's JSON, or an Error with the server's own text.
async function master(base, path, body, token) {
  const headers = { 'Content-Type': 'application/json' };
  if (token) headers.Authorization = 'Bearer ' + token;
  let response;
  try {
    response = await fetch(base + path, { method: 'POST', headers, body: JSON.stringify(body || {}) });
  } catch (err) {
    throw new Error('The master server at ' + base + ' is not answering.');
  }
  let data = null;
  try {
    data = await response.json();
  } catch (err) {
    data = null;
  }
  if (!response.ok || !data || data.ok === false) {
    const err = new Error(data && data.error ? data.error : 'The master server answered ' + response.status + '.');
    // a server with closed sign-up asks for an invitation code
    err.invitationRequired = Boolean(data && data.invitation_required);
    throw err;
  }
  return data;
}

export function accountScreen() {
  const el = h('div', { class: 'screen account-screen' });
  let base = '';
  let first = null;
  let askInvitation = false;  // set once the server says sign-up needs an invitation code

  function render() {
    const acc = account();
    const signedIn = Boolean(acc.token);
    const status = h('p', { class: 'account-status', 'aria-live': 'polite' });
    const busy = (on) => { for (const b of el.querySelectorAll('button')) b.disabled = on; };

    let form;
    if (signedIn) {
      const name = acc.user && acc.user.username ? acc.user.username : '';
      const out = button('Sign out', async () => {
        busy(true);
        try {
          await master(base, '/api/account/signout', {}, acc.token).catch(() => {});
          await saveConfig({ account: { token: '', user: {} } });
          toast('Signed out.', 'ok');
          render();
        } catch (err) {
          toastError(err);
          busy(false);
        }
      }, 'btn-primary');
      out.dataset.action = 'signout';
      first = out;
      form = h('section', { class: 'settings-block' },
        h('h2', null, 'Signed in'),
        h('p', { class: 'settings-lead account-user' }, 'You are signed in as ', h('strong', null, name), '. Netplay and cloud saves use this account.'),
        out);
    } else {
      const user = field({ label: 'User name', name: 'account-username', placeholder: 'User name', onEnter: () => focusEl(pass, { instant: true }) });
      const pass = field({ label: 'Password', name: 'account-password', placeholder: 'Password', onEnter: () => submit('/api/account/signin') });
      pass.type = 'password';
      const invitation = field({ label: 'Invitation code', name: 'account-invitation', placeholder: 'Invitation code', onEnter: () => submit('/api/account/signup') });
      invitation.hidden = !askInvitation;
      async function submit(path) {
        const username = user.value.trim();
        const password = pass.value;
        if (!username || !password) {
          status.textContent = 'Type a user name and a password first.';
          status.className = 'account-status error-text';
          return true;
        }
        busy(true);
        status.textContent = path.endsWith('signup') ? 'Creating your account…' : 'Signing in…';
        status.className = 'account-status';
        try {
          const body = { username, password };
          if (path.endsWith('signup') && invitation.value.trim()) body.invitation = invitation.value.trim();
          const answer = await master(base, path, body);
          await saveConfig({ account: { token: answer.token, user: answer.user } });
          toast('Signed in as ' + answer.user.username + '.', 'ok');
          render();
        } catch (err) {
          status.textContent = err.message;
          status.className = 'account-status error-text';
          busy(false);
          if (err.invitationRequired && invitation.hidden) {
            askInvitation = true;
            invitation.hidden = false;
            focusEl(invitation, { instant: true });
          }
        }
        return true;
      }
      const signIn = button('Sign in', () => submit('/api/account/signin'), 'btn-primary');
      signIn.dataset.action = 'signin';
      const signUp = button('Create account', () => submit('/api/account/signup'));
      signUp.dataset.action = 'signup';
      first = user;
      form = h('section', { class: 'settings-block' },
        h('h2', null, 'Sign in'),
        h('p', { class: 'settings-lead' }, 'Sign in to play online with friends and keep your saves in the cloud. New here? Choose a user name and a password of at least 8 characters and create an account.'),
        h('div', { class: 'account-fields' }, user, pass, invitation),
        h('div', { class: 'account-actions' }, signIn, signUp),
        status);
    }

    const address = field({ label: 'Master server address', name: 'master-url', value: base, placeholder: 'http://host:8900', onEnter: (v) => saveAddress(v) });
    async function saveAddress(value) {
      const url = String(value || '').trim().replace(/\/+$/, '');
      if (url && !/^https?:\/\/[^\s/]+/.test(url)) {
        toast('The address starts with http:// or https://', 'error');
        return true;
      }
      try {
        await saveConfig({ master_url: url });
        base = (await api('/api/master')).url;
        toast('Master server address saved.', 'ok');
        render();
      } catch (err) {
        toastError(err);
      }
      return true;
    }
    const server = h('section', { class: 'settings-block' },
      h('h2', null, 'Master server'),
      h('p', { class: 'settings-lead' }, 'Where accounts, netplay and cloud saves live. Leave it empty for the default.'),
      h('div', { class: 'account-fields' }, address, button('Save address', () => saveAddress(address.value))));

    el.replaceChildren(h('div', { class: 'account-pane' },
      h('h1', { class: 'account-title' }, svg(ICONS.gamepad, 'account-icon'), 'Account'), form, server));
    focusEl(first, { instant: true });
  }

  api('/api/master').then((answer) => {
    base = answer.url;
    render();
  }).catch((err) => {
    toastError(err);
    render();
  });
  render();
  return { el, title: 'Account', focus: () => (first ? focusEl(first, { instant: true }) : false) };
}
