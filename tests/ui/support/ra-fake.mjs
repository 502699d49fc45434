// A stand-in for the RetroAchievements site and its media host on 127.0.0.1: the Web API
// answers of a small world (NES and SNES games with progress) and coloured badge images.
import { createServer } from 'node:http';
import { png } from './fixtures.mjs';

const games = {
  7: [
    { ID: 1446, Title: 'Super Mario Bros. 3', ImageIcon: '/Images/1446.png', NumAchievements: 60 },
    { ID: 1447, Title: 'Mega Man 2', ImageIcon: '/Images/1447.png', NumAchievements: 33 },
  ],
  3: [{ ID: 3, Title: 'Super Metroid', ImageIcon: '/Images/3.png', NumAchievements: 40 }],
};

const cheevo = (id, title, points, badge, earned, hardcore) => Object.assign(
  { ID: id, Title: title, Description: title + ' — done', Points: points, BadgeName: badge },
  earned ? { DateEarned: earned } : {}, hardcore ? { DateEarnedHardcore: hardcore } : {});

const detail = {
  1446: {
    Title: 'Super Mario Bros. 3', ImageIcon: '/Images/1446.png', ConsoleName: 'NES/Famicom',
    NumAwardedToUser: 3, NumAchievements: 60,
    Achievements: {
      1: cheevo(1, 'World 1 Clear', 5, '250000'),
      2: cheevo(2, 'Warp Whistle', 10, '250001', '2024-01-02 10:00:00'),
      3: cheevo(3, "Kuribo's Shoe", 25, '250002'),
      4: cheevo(4, 'Bowser Defeated', 50, '250003', '2024-02-03 11:00:00', '2024-02-03 11:00:00'),
      5: cheevo(5, 'Tanooki Flight', 10, '250004', '2024-03-01 09:30:00'),
    },
  },
};

export async function fakeRetroAchievements() {
  const requests = [];
  const server = createServer((req, res) => {
    requests.push(req.url);
    const url = new URL(req.url, 'http://x');
    const send = (status, type, body) => {
      res.writeHead(status, { 'Content-Type': type, 'Content-Length': String(Buffer.byteLength(body)) });
      res.end(body);
    };
    const json = (value) => send(200, 'application/json', JSON.stringify(value));
    switch (url.pathname) {
      case '/API/API_GetUserProfile.php':
        return json({ User: 'ann', TotalPoints: 4321, Rank: 321, UserPic: '/UserPic/ann.png' });
      case '/API/API_GetUserCompletionProgress.php':
        return json({ Results: [
          { GameID: 1446, Title: 'Super Mario Bros. 3', ConsoleName: 'NES/Famicom', ImageIcon: '/Images/1446.png', NumAwarded: 3, NumAwardedHardcore: 1, MaxPossible: 60 },
          { GameID: 3, Title: 'Super Metroid', ConsoleName: 'SNES/Super Famicom', ImageIcon: '/Images/3.png', NumAwarded: 40, MaxPossible: 40 },
        ] });
      case '/API/API_GetGameList.php':
        return json(games[url.searchParams.get('i')] || []);
      case '/API/API_GetGameInfoAndUserProgress.php':
        return json(detail[url.searchParams.get('g')] || {});
      default:
        if (/\.png$/.test(url.pathname)) {
          const seed = url.pathname.length * 37;
          return send(200, 'image/png', png(64, 64, [seed % 200, (seed * 3) % 200, 120]));
        }
        return send(404, 'text/plain', 'no');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = 'http://127.0.0.1:' + server.address().port;
  return {
    url,
    requests,
    env: { LUMETRA_RA_SITE_URL: url, LUMETRA_RA_MEDIA_URL: url },
    close: () => new Promise((r) => {
      server.closeAllConnections();
      server.close(r);
    }),
  };
}

// A library with the fake's games (and one it does not know) on NES and SNES.
export function raLibrary() {
  const game = (id, system, title) => ({ id, system, title, rom_name: title, file: '/nowhere/' + id, size: 1024, boxart: null });
  return {
    systems: [
      { id: 'nes', name: 'Nintendo Entertainment System', manufacturer: 'Nintendo', extensions: [], libretro_name: '', default_core: '', icon: 'nes', year: 1983, color: '#e60012', count: 3 },
      { id: 'snes', name: 'Super Nintendo', manufacturer: 'Nintendo', extensions: [], libretro_name: '', default_core: '', icon: 'cartridge', year: 1990, color: '#7c5cff', count: 1 },
    ],
    games: [
      game('nes-1', 'nes', 'Mega Man 2'),
      game('nes-2', 'nes', 'Super Mario Bros 3'),
      game('nes-3', 'nes', 'Unknown Homebrew'),
      game('snes-1', 'snes', 'Super Metroid'),
    ],
  };
}
