// Page texts in the launcher's languages. The launcher stores a language code ("GetLanguage",
// "SetLanguage"); codes without a translation here are shown in English.
(function (Quor) {
  'use strict';

  var FALLBACK = 'en-us';

  // Native names of the codes the launcher supports; only translated ones are offered.
  var NAMES = {
    'en-us': 'English', 'zh-cn': '简体中文', 'zh-tw': '繁體中文', 'es-es': 'Español', 'pt-pt': 'Português',
    'th-th': 'ไทย', 'ru-ru': 'Русский', 'id-id': 'Bahasa Indonesia'
  };

  var TEXTS = {};

  TEXTS['en-us'] = {
    'app.launcher': 'Launcher',
    'window.minimize': 'Minimise', 'window.close': 'Close',
    'common.retry': 'Retry', 'common.close': 'Close', 'common.pause': 'Pause', 'common.resume': 'Resume',
    'common.cancel': 'Cancel',
    'hero.eyebrow': 'A world above the clouds',
    'hero.tagline': 'Chart the drowned sky, rebuild the lantern cities and find what the storms took.',
    'info.version': 'Version', 'info.installed': 'Installed', 'info.size': 'Size',
    'menu.title': 'More', 'menu.checkUpdate': 'Check for game update', 'menu.verify': 'Verify game files',
    'menu.repair': 'Repair game', 'menu.predownload': 'Pre-download next version',
    'menu.openFolder': 'Open game folder', 'menu.locate': 'Locate installed game', 'menu.uninstall': 'Uninstall',

    'main.install': 'Install', 'main.update': 'Update', 'main.play': 'Play', 'main.resume': 'Resume install',
    'main.installPackage': 'Install update', 'main.repair': 'Repair', 'main.playOffline': 'Play offline',
    'main.reconnect': 'Reconnect', 'main.checking': 'Please wait', 'main.downloading': 'Downloading',
    'main.installing': 'Installing', 'main.repairing': 'Repairing', 'main.verifying': 'Verifying',
    'main.starting': 'Starting', 'main.running': 'Playing', 'main.uninstalling': 'Uninstalling',
    'main.paused': 'Paused', 'main.failed': 'Stopped',

    'state.checking': 'Checking game files…',
    'state.notInstalled': 'Ostralin is not installed yet',
    'state.updateNeeded': 'A game update is available',
    'state.ready': 'Ready to play',
    'state.resumable': 'The installation was interrupted — it continues where it stopped',
    'state.packageReady': 'The pre-downloaded update is ready to install',
    'state.repairNeeded': 'Some game files are missing or damaged',
    'state.repairHint': 'Repair downloads only the files that need it.',
    'state.offlinePlayable': 'Offline — updates can’t be checked, but you can play',
    'state.offlineMissing': 'Offline — the game can’t be installed without a connection',
    'state.preparing': 'Preparing download…',
    'state.downloading': 'Downloading game files',
    'state.unpacking': 'Unpacking game files',
    'state.paused': 'Paused',
    'state.pausing': 'Pausing…',
    'state.downloadFailed': 'Download failed',
    'state.installingPackage': 'Installing the pre-downloaded update',
    'state.packageFailed': 'Installing the update failed',
    'state.repairChecking': 'Repair: checking game files',
    'state.verifyChecking': 'Verifying game files',
    'state.repairDownloading': 'Repair: downloading damaged files',
    'state.starting': 'Checking for updates and starting the game…',
    'state.running': 'The game is running',
    'state.uninstalling': 'Uninstalling…',
    'state.unknown': 'Unknown game state ({state})',
    'state.startFailed': 'The game could not be started (error {code}).',
    'state.gameClosed': 'The game has closed.',

    'phase.download': 'Downloading', 'phase.unpack': 'Unpacking', 'phase.package': 'Installing update',
    'phase.check': 'Checking files', 'phase.repairDownload': 'Downloading repairs',
    'progress.bytes': '{cur} of {total}', 'progress.speed': '{speed}', 'progress.speedWaiting': 'Waiting for data…',
    'progress.eta': '{time} left',
    'time.hm': '{h} h {m} min', 'time.ms': '{m} min {s} s', 'time.s': '{s} s',

    'install.title': 'Install Ostralin', 'install.folder': 'Install folder', 'install.change': 'Change…',
    'install.required': 'Download size', 'install.free': 'Free space', 'install.already': 'Already installed?',
    'install.locate': 'Locate the game folder', 'install.confirm': 'Install',
    'install.noSpace': 'There is not enough free space on this drive.',

    'uninstall.title': 'Uninstall Ostralin?',
    'uninstall.text': 'All game files in the install folder will be removed. Your launcher settings stay.',
    'uninstall.confirm': 'Uninstall',

    'lupdate.title': 'A new launcher version is ready',
    'lupdate.text': 'The launcher will close, update itself and start again.',
    'lupdate.later': 'Later', 'lupdate.now': 'Update now',

    'settings.title': 'Settings', 'settings.language': 'Language', 'settings.speed': 'Download speed limit',
    'settings.close': 'When I close the window', 'settings.closeTray': 'Keep running in the tray (minimise when no tray is available)',
    'settings.closeQuit': 'Quit the launcher', 'settings.autostart': 'Start with the desktop session',
    'settings.graphics': 'Graphics API', 'settings.recommended': 'recommended', 'settings.folder': 'Game folder',
    'settings.open': 'Open', 'settings.locate': 'Locate…', 'settings.about': 'Launcher',
    'settings.version': 'Version', 'settings.checkLauncher': 'Check for launcher update',

    'pre.title': 'Pre-download the next version', 'pre.start': 'Start pre-download',
    'pre.checking': 'Checking what the next version needs…',
    'pre.ready': 'Get the next version now ({size}) and install it the moment it is released.',
    'pre.nothing': 'Nothing to pre-download — you already have everything.',
    'pre.unavailable': 'No pre-download is available right now.',
    'pre.running': 'Pre-downloading the next version…',
    'pre.pausing': 'Pausing…',
    'pre.paused': 'Pre-download paused.',
    'pre.failed': 'The pre-download could not continue. Try again.',
    'pre.done': 'The next version is downloaded and will be installed from the main button.',

    'banner.offline': 'You are offline. Some features are unavailable.',
    'banner.configFailed': 'Could not reach the game server (code {code}).',
    'banner.noBridge': 'The launcher is not connected to this page.',

    'action.play': 'start the game', 'action.update': 'start the update', 'action.reconnect': 'reconnect',
    'action.download': 'start the download', 'action.pause': 'pause', 'action.resume': 'resume',
    'action.install': 'install the update', 'action.repair': 'start the repair', 'action.verify': 'start the verification',
    'action.readFolder': 'read the game folder', 'action.chooseFolder': 'choose the folder',
    'action.locate': 'locate the game', 'action.openFolder': 'open the game folder',
    'action.checkUpdate': 'check for updates', 'action.uninstall': 'uninstall', 'action.predownload': 'pre-download',
    'action.readSettings': 'read the settings', 'action.saveSettings': 'save the setting',
    'action.checkLauncher': 'check for a launcher update', 'action.updateLauncher': 'update the launcher',
    'action.minimize': 'minimise the window', 'action.close': 'close the window',

    'error.failed': 'Could not {action}',
    'error.timeout': 'The launcher did not answer in time.',
    'error.noBridge': 'The launcher is not connected.',
    'error.unknown': 'Unknown error.',
    'error.poll': 'Progress is not available: {detail}',
    'error.download.disk': 'Files could not be written to disk. Check the free space and folder permissions.',
    'error.download.network': 'The download was interrupted by a network problem.',
    'error.download.validation': 'Downloaded files failed the integrity check.',
    'error.download.other': 'The download stopped (error {code}).',
    'error.package': 'The update package could not be installed. Try again.',
    'error.repair': 'Some files could not be repaired. Check your connection and try again.',
    'error.uninstall': 'Some files could not be removed.',

    'toast.saved': 'Setting saved',
    'toast.stillOffline': 'Still no connection to the server',
    'toast.downloadDone': 'Installation complete — ready to play',
    'toast.packageDone': 'Update installed',
    'toast.verifyDone': 'All game files are intact',
    'toast.repairDone': 'Repair complete',
    'toast.verifyFailed': 'Verification failed',
    'toast.repairFailed': 'Repair failed',
    'toast.locateFound': 'Game found',
    'toast.locateMissing': 'No game was found in this folder',
    'toast.checkingUpdate': 'Checking for a game update…',
    'toast.updateAvailable': 'Game update available',
    'toast.updateAvailableText': 'Press Update to get the new version.',
    'toast.upToDate': 'The game is up to date',
    'toast.closeGameFirst': 'Close the game before uninstalling',
    'toast.uninstalled': 'Ostralin was uninstalled',
    'toast.uninstallFailed': 'Uninstall failed',
    'toast.startFailed': 'The game could not be started',
    'toast.notice': 'Notice',
    'toast.predownloadDone': 'Pre-download complete',
    'toast.checkingLauncher': 'Checking for a launcher update…',
    'toast.launcherUpToDate': 'The launcher is up to date',
    'toast.launcherUpdating': 'Updating the launcher…'
  };

  TEXTS['zh-cn'] = {
    'app.launcher': '启动器',
    'window.minimize': '最小化', 'window.close': '关闭',
    'common.retry': '重试', 'common.close': '关闭', 'common.pause': '暂停', 'common.resume': '继续',
    'common.cancel': '取消',
    'hero.eyebrow': '云海之上的世界',
    'hero.tagline': '绘制沉没的天空，重建灯塔之城，寻回风暴带走的一切。',
    'info.version': '版本', 'info.installed': '安装于', 'info.size': '大小',
    'menu.title': '更多', 'menu.checkUpdate': '检查游戏更新', 'menu.verify': '校验游戏文件',
    'menu.repair': '修复游戏', 'menu.predownload': '预下载新版本',
    'menu.openFolder': '打开游戏目录', 'menu.locate': '定位已安装的游戏', 'menu.uninstall': '卸载',

    'main.install': '安装游戏', 'main.update': '更新', 'main.play': '开始游戏', 'main.resume': '继续安装',
    'main.installPackage': '安装更新', 'main.repair': '修复', 'main.playOffline': '离线游戏',
    'main.reconnect': '重新连接', 'main.checking': '请稍候', 'main.downloading': '下载中',
    'main.installing': '安装中', 'main.repairing': '修复中', 'main.verifying': '校验中',
    'main.starting': '启动中', 'main.running': '游戏中', 'main.uninstalling': '卸载中',
    'main.paused': '已暂停', 'main.failed': '已停止',

    'state.checking': '正在检查游戏文件…',
    'state.notInstalled': '尚未安装 Ostralin',
    'state.updateNeeded': '有可用的游戏更新',
    'state.ready': '准备就绪',
    'state.resumable': '安装已中断，将从中断处继续',
    'state.packageReady': '预下载的更新已可安装',
    'state.repairNeeded': '部分游戏文件缺失或损坏',
    'state.repairHint': '修复只会下载需要的文件。',
    'state.offlinePlayable': '离线状态：无法检查更新，但仍可游戏',
    'state.offlineMissing': '离线状态：没有网络无法安装游戏',
    'state.preparing': '正在准备下载…',
    'state.downloading': '正在下载游戏文件',
    'state.unpacking': '正在解压游戏文件',
    'state.paused': '已暂停',
    'state.pausing': '正在暂停…',
    'state.downloadFailed': '下载失败',
    'state.installingPackage': '正在安装预下载的更新',
    'state.packageFailed': '更新安装失败',
    'state.repairChecking': '修复：正在检查游戏文件',
    'state.verifyChecking': '正在校验游戏文件',
    'state.repairDownloading': '修复：正在下载损坏的文件',
    'state.starting': '正在检查更新并启动游戏…',
    'state.running': '游戏运行中',
    'state.uninstalling': '正在卸载…',
    'state.unknown': '未知的游戏状态（{state}）',
    'state.startFailed': '游戏无法启动（错误 {code}）。',
    'state.gameClosed': '游戏已退出。',

    'phase.download': '下载中', 'phase.unpack': '解压中', 'phase.package': '安装更新',
    'phase.check': '检查文件', 'phase.repairDownload': '下载修复文件',
    'progress.bytes': '{cur} / {total}', 'progress.speed': '{speed}', 'progress.speedWaiting': '等待数据…',
    'progress.eta': '剩余 {time}',
    'time.hm': '{h} 小时 {m} 分', 'time.ms': '{m} 分 {s} 秒', 'time.s': '{s} 秒',

    'install.title': '安装 Ostralin', 'install.folder': '安装目录', 'install.change': '更改…',
    'install.required': '下载大小', 'install.free': '可用空间', 'install.already': '已经安装过？',
    'install.locate': '定位游戏目录', 'install.confirm': '安装',
    'install.noSpace': '该磁盘的可用空间不足。',

    'uninstall.title': '确定卸载 Ostralin？',
    'uninstall.text': '安装目录中的所有游戏文件都将被删除，启动器设置会保留。',
    'uninstall.confirm': '卸载',

    'lupdate.title': '启动器有新版本',
    'lupdate.text': '启动器将关闭、完成更新后重新启动。',
    'lupdate.later': '稍后', 'lupdate.now': '立即更新',

    'settings.title': '设置', 'settings.language': '语言', 'settings.speed': '下载限速',
    'settings.close': '关闭窗口时', 'settings.closeTray': '最小化到托盘继续运行（无托盘时最小化窗口）',
    'settings.closeQuit': '退出启动器', 'settings.autostart': '登录桌面时自动启动',
    'settings.graphics': '图形接口', 'settings.recommended': '推荐', 'settings.folder': '游戏目录',
    'settings.open': '打开', 'settings.locate': '定位…', 'settings.about': '启动器',
    'settings.version': '版本', 'settings.checkLauncher': '检查启动器更新',

    'pre.title': '预下载新版本', 'pre.start': '开始预下载',
    'pre.checking': '正在检查新版本所需内容…',
    'pre.ready': '现在下载新版本（{size}），发布后即可立即安装。',
    'pre.nothing': '无需预下载，所需内容已全部就绪。',
    'pre.unavailable': '当前没有可预下载的版本。',
    'pre.running': '正在预下载新版本…',
    'pre.pausing': '正在暂停…',
    'pre.paused': '预下载已暂停。',
    'pre.failed': '预下载无法继续，请重试。',
    'pre.done': '新版本已下载完成，可通过主按钮安装。',

    'banner.offline': '当前处于离线状态，部分功能不可用。',
    'banner.configFailed': '无法连接游戏服务器（代码 {code}）。',
    'banner.noBridge': '启动器未与本页面连接。',

    'action.play': '启动游戏', 'action.update': '开始更新', 'action.reconnect': '重新连接',
    'action.download': '开始下载', 'action.pause': '暂停', 'action.resume': '继续',
    'action.install': '安装更新', 'action.repair': '开始修复', 'action.verify': '开始校验',
    'action.readFolder': '读取游戏目录', 'action.chooseFolder': '选择目录',
    'action.locate': '定位游戏', 'action.openFolder': '打开游戏目录',
    'action.checkUpdate': '检查更新', 'action.uninstall': '卸载', 'action.predownload': '预下载',
    'action.readSettings': '读取设置', 'action.saveSettings': '保存设置',
    'action.checkLauncher': '检查启动器更新', 'action.updateLauncher': '更新启动器',
    'action.minimize': '最小化窗口', 'action.close': '关闭窗口',

    'error.failed': '无法{action}',
    'error.timeout': '启动器未及时响应。',
    'error.noBridge': '启动器未连接。',
    'error.unknown': '未知错误。',
    'error.poll': '无法获取进度：{detail}',
    'error.download.disk': '无法写入文件，请检查磁盘空间和目录权限。',
    'error.download.network': '网络问题导致下载中断。',
    'error.download.validation': '下载的文件未通过完整性校验。',
    'error.download.other': '下载已停止（错误 {code}）。',
    'error.package': '更新包安装失败，请重试。',
    'error.repair': '部分文件未能修复，请检查网络后重试。',
    'error.uninstall': '部分文件未能删除。',

    'toast.saved': '设置已保存',
    'toast.stillOffline': '仍无法连接服务器',
    'toast.downloadDone': '安装完成，可以开始游戏了',
    'toast.packageDone': '更新已安装',
    'toast.verifyDone': '游戏文件完好',
    'toast.repairDone': '修复完成',
    'toast.verifyFailed': '校验失败',
    'toast.repairFailed': '修复失败',
    'toast.locateFound': '已找到游戏',
    'toast.locateMissing': '该目录中没有找到游戏',
    'toast.checkingUpdate': '正在检查游戏更新…',
    'toast.updateAvailable': '有可用的游戏更新',
    'toast.updateAvailableText': '点击"更新"获取新版本。',
    'toast.upToDate': '游戏已是最新版本',
    'toast.closeGameFirst': '请先关闭游戏再卸载',
    'toast.uninstalled': 'Ostralin 已卸载',
    'toast.uninstallFailed': '卸载失败',
    'toast.startFailed': '游戏无法启动',
    'toast.notice': '提示',
    'toast.predownloadDone': '预下载完成',
    'toast.checkingLauncher': '正在检查启动器更新…',
    'toast.launcherUpToDate': '启动器已是最新版本',
    'toast.launcherUpdating': '正在更新启动器…'
  };

  // Traditional Chinese: the simplified texts with the characters these texts use converted.
  var TRADITIONAL = {
    '启': '啟', '动': '動', '关': '關', '闭': '閉', '试': '試', '继': '繼', '续': '續', '云': '雲', '绘': '繪', '制': '製',
    '没': '沒', '灯': '燈', '风': '風', '带': '帶', '寻': '尋', '装': '裝', '于': '於', '检': '檢', '戏': '戲', '验': '驗',
    '复': '復', '预': '預', '载': '載', '开': '開', '录': '錄', '离': '離', '线': '線', '连': '連', '请': '請', '运': '運',
    '还': '還', '备': '備', '绪': '緒', '断': '斷', '从': '從', '处': '處', '将': '將', '损': '損', '坏': '壞', '会': '會',
    '网': '網', '络': '絡', '无': '無', '状': '狀', '态': '態', '准': '準', '压': '壓', '败': '敗', '误': '誤', '错': '錯',
    '据': '據', '余': '餘', '时': '時', '选': '選', '择': '擇', '盘': '盤', '间': '間', '确': '確', '删': '刪', '设': '設',
    '后': '後', '语': '語', '图': '圖', '荐': '薦', '内': '內', '发': '發', '布': '佈', '过': '過', '页': '頁', '码': '碼',
    '读': '讀', '写': '寫', '权': '權', '问': '問', '题': '題', '导': '導', '该': '該', '点': '點', '击': '擊', '获': '獲',
    '经': '經', '钮': '鈕', '键': '鍵', '应': '應', '响': '響', '进': '進', '计': '計', '划': '劃', '为': '為', '这': '這',
    '个': '個', '们': '們', '对': '對', '现': '現', '当': '當', '样': '樣', '级': '級', '终': '終', '结': '結', '兴': '興',
    '热': '熱', '换': '換'
  };
  function toTraditional(text) {
    var out = '';
    for (var i = 0; i < text.length; i++) out += TRADITIONAL[text[i]] || text[i];
    return out;
  }
  TEXTS['zh-tw'] = {};
  Object.keys(TEXTS['zh-cn']).forEach(function (k) { TEXTS['zh-tw'][k] = toTraditional(TEXTS['zh-cn'][k]); });

  var current = FALLBACK;

  function normalize(code) {
    return typeof code === 'string' ? code.trim().toLowerCase() : '';
  }

  function t(key, values) {
    var table = TEXTS[current] || TEXTS[FALLBACK];
    var text = table[key];
    if (text === undefined) text = TEXTS[FALLBACK][key];
    if (text === undefined) return key;
    if (values) {
      text = text.replace(/\{(\w+)\}/g, function (m, name) {
        return values[name] === undefined ? m : String(values[name]);
      });
    }
    return text;
  }

  // Shows the page in a language code as the launcher stores it.
  function apply(code) {
    var c = normalize(code);
    current = NAMES[c] ? c : FALLBACK;
    document.documentElement.lang = current === 'zh-cn' ? 'zh-Hans' : (current === 'zh-tw' ? 'zh-Hant' : current.split('-')[0]);
    document.body.dataset.lang = current;
    if (Quor.ui) Quor.ui.redrawTexts();
    var select = document.getElementById('set-language');
    if (select) { fillLanguageSelect(select); }
  }

  function fillLanguageSelect(select) {
    var codes = Object.keys(TEXTS);
    if (codes.indexOf(current) < 0) codes.push(current);
    select.textContent = '';
    codes.forEach(function (code) {
      var option = document.createElement('option');
      option.value = code;
      option.id = 'set-language-' + code;
      option.textContent = NAMES[code] || code;
      select.appendChild(option);
    });
    select.value = current;
  }

  Quor.i18n = {
    t: t, apply: apply, fillLanguageSelect: fillLanguageSelect,
    current: function () { return current; }, translated: function () { return Object.keys(TEXTS); }
  };
})(window.Quor = window.Quor || {});
