// The master-server account: sign in or create an account (user name and password, typed on the
// on-screen keyboard from a pad), and once signed in: the devices signed in to the account
// (each can be signed out, or all at once), a new password, an export of the account's data
// and the account's deletion. The page talks to the master server directly; the signed-in
// account is kept through /api/config, where the back end protects the token at rest, and the
// export is saved by the back end into the data folder.
import { h, svg } from '../ui/dom.js';
import { ICONS } from '../ui/icons.js';
import { api } from '../api.js';
import { store, saveConfig } from '../store.js';
import { field, button } from '../ui/controls.js';
import { toast, toastError } from '../ui/toast.js';
import { confirmDialog } from '../ui/dialog.js';
import { focusEl } from '../input/focus.js';

const account = () => (store.config.account && typeof store.config.account === 'object' ? store.config.account : {});

// The name this computer goes by in the account's list of devices.
function deviceName() {
  const platform = (navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '';
  return ('Lumetra on ' + (platform || 'this computer')).replace(/[^\x20-\x7e]/g, '').slice(0, 64);
}

// A call to the master server: the answer's JSON, or an Error with the server's own text.
// Without a body it is a GET.
async function master(base, path, body, token) {
  const headers = {};
  if (body !== undefined) headers['Content-Type'] = 'application/json';
  if (token) headers.Authorization = 'Bearer ' + token;
  let response;
  try {
    response = await fetch(base + path, body === undefined ? { headers } : { method: 'POST', headers, body: JSON.stringify(body) });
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
    err.status = response.status;
    // a server with closed sign-up asks for an invitation code
    err.invitationRequired = Boolean(data && data.invitation_required);
    throw err;
  }
  return data;
}

const day = (seconds) => new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

function setStatus(line, text, error) {
  line.textContent = text;
  line.className = 'account-status' + (error ? ' error-text' : '');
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
      const forget = async (text) => {
        await saveConfig({ account: { token: '', user: {} } });
        toast(text, 'ok');
        render();
      };
      const signOut = async (everywhere) => {
        busy(true);
        try {
          await master(base, '/api/account/signout', everywhere ? { everywhere: true } : {}, acc.token).catch((err) => {
            // everywhere must really reach the server, unless this token is already dead
            if (everywhere && err.status !== 401) throw err;
          });
          await forget(everywhere ? 'Signed out on every device.' : 'Signed out.');
        } catch (err) {
          toastError(err);
          busy(false);
        }
      };
      const out = button('Sign out', () => signOut(false), 'btn-primary');
      out.dataset.action = 'signout';
      const everywhere = button('Sign out everywhere', () => signOut(true));
      everywhere.dataset.action = 'signout-everywhere';
      first = out;

      // the devices signed in to this account
      const devices = h('div', { class: 'account-devices', 'aria-live': 'polite' }, h('p', { class: 'account-status' }, 'Looking up your devices…'));
      async function showDevices(focusAfter) {
        let list;
        try {
          list = (await master(base, '/api/account/tokens', undefined, acc.token)).tokens || [];
        } catch (err) {
          devices.replaceChildren(h('p', { class: 'account-status error-text' }, err.message));
          return;
        }
        const rows = list.map((t) => {
          const shown = t.device || 'A device without a name';
          const seen = t.current ? 'This device' : 'Last used ' + day(t.last_used || t.created);
          let revoke = null;
          if (!t.current) {
            revoke = button('Sign out', async () => {
              busy(true);
              try {
                await master(base, '/api/account/tokens/revoke', { id: t.id }, acc.token);
                toast(shown + ' is signed out.', 'ok');
              } catch (err) {
                toastError(err);
              }
              busy(false);
              await showDevices(true);
            });
            revoke.dataset.action = 'revoke-device';
            revoke.dataset.id = String(t.id);
            revoke.setAttribute('aria-label', 'Sign out ' + shown);
          }
          return h('div', { class: 'account-device' + (t.current ? ' current' : '') },
            h('span', { class: 'account-device-name' }, shown),
            h('span', { class: 'account-device-seen' }, seen),
            revoke);
        });
        devices.replaceChildren(...rows);
        if (focusAfter) focusEl(devices.querySelector('button') || everywhere, { instant: true });
      }

      // a new password: the current one first
      const pwStatus = h('p', { class: 'account-status' });
      const current = field({ label: 'Current password', name: 'account-current-password', placeholder: 'Current password', onEnter: () => focusEl(fresh, { instant: true }) });
      current.type = 'password';
      const fresh = field({ label: 'New password', name: 'account-new-password', placeholder: 'New password (at least 8 characters)', onEnter: () => changePassword() });
      fresh.type = 'password';
      async function changePassword() {
        if (!current.value || !fresh.value) {
          setStatus(pwStatus, 'Type your current password and a new one first.', true);
          return true;
        }
        busy(true);
        setStatus(pwStatus, 'Changing your password…');
        try {
          await master(base, '/api/account/password', { password: current.value, new_password: fresh.value }, acc.token);
          current.value = '';
          fresh.value = '';
          setStatus(pwStatus, 'Your password is changed. Your other devices were signed out.');
          await showDevices(false);
        } catch (err) {
          setStatus(pwStatus, err.message, true);
        }
        busy(false);
        return true;
      }
      const change = button('Change password', () => changePassword());
      change.dataset.action = 'change-password';

      // the account's data: an export, and the end of the account
      const dataStatus = h('p', { class: 'account-status' });
      const exportData = button('Export my data', async () => {
        busy(true);
        setStatus(dataStatus, 'Exporting your data…');
        try {
          const answer = await api('/api/account/export', {});
          if (!answer || answer.ok === false) throw new Error((answer && answer.error) || 'The export failed.');
          setStatus(dataStatus, 'Saved as ' + answer.path);
        } catch (err) {
          setStatus(dataStatus, err.message, true);
        }
        busy(false);
      });
      exportData.dataset.action = 'export-data';
      const deletePass = field({ label: 'Password to delete the account', name: 'account-delete-password', placeholder: 'Password', onEnter: () => deleteAccount() });
      deletePass.type = 'password';
      async function deleteAccount() {
        if (!deletePass.value) {
          setStatus(dataStatus, 'Type your password to delete the account.', true);
          focusEl(deletePass, { instant: true });
          return true;
        }
        const sure = await confirmDialog('Delete your account?',
          'The account ' + name + ', its friends list and its cloud saves are deleted from the master server, and every device is signed out. This cannot be undone.',
          'Delete account', true);
        if (!sure) return true;
        busy(true);
        setStatus(dataStatus, 'Deleting your account…');
        try {
          await master(base, '/api/account/delete', { password: deletePass.value }, acc.token);
          await forget('Your account is deleted.');
        } catch (err) {
          setStatus(dataStatus, err.message, true);
          busy(false);
        }
        return true;
      }
      const remove = button('Delete account', () => deleteAccount(), 'btn-danger');
      remove.dataset.action = 'delete-account';

      form = [
        h('section', { class: 'settings-block' },
          h('h2', null, 'Signed in'),
          h('p', { class: 'settings-lead account-user' }, 'You are signed in as ', h('strong', null, name), '. Netplay and cloud saves use this account.'),
          h('div', { class: 'account-actions' }, out, everywhere)),
        h('section', { class: 'settings-block' },
          h('h2', null, 'Devices'),
          h('p', { class: 'settings-lead' }, 'Where this account is signed in. Sign out a device you no longer use.'),
          devices),
        h('section', { class: 'settings-block' },
          h('h2', null, 'Password'),
          h('div', { class: 'account-fields' }, current, fresh, change),
          pwStatus),
        h('section', { class: 'settings-block' },
          h('h2', null, 'Your data'),
          h('p', { class: 'settings-lead' }, 'Save everything the master server keeps about you in a file, or delete the account for good.'),
          h('div', { class: 'account-actions' }, exportData),
          h('div', { class: 'account-fields' }, deletePass, remove),
          dataStatus),
      ];
      showDevices(false);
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
          const body = { username, password, device: deviceName() };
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

    // drawn again (an answer arrived): the focus moves to the new form only if it was in this
    // screen, never away from where the pad went meanwhile (the sidebar, another screen)
    const active = document.activeElement;
    const hadFocus = !active || active === document.body || el.contains(active);
    el.replaceChildren(h('div', { class: 'account-pane' },
      h('h1', { class: 'account-title' }, svg(ICONS.gamepad, 'account-icon'), 'Account'), form, server));
    if (hadFocus) focusEl(first, { instant: true });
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
