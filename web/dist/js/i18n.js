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
    'main.paused': 'Paused', 'main.failed': 'Stopped', 'main.resumeRun': 'Resume', 'main.retry': 'Retry',
    'main.updating': 'Updating', 'main.resumeUpdate': 'Resume update',

    'state.checking': 'Checking game files…',
    'state.notInstalled': 'Not installed',
    'state.configFailed': 'Could not reach the game server',
    'state.updating': 'Updating the game',
    'state.updatingTo': 'Updating to {version}',
    'state.verifyRepairing': 'Verify: damaged files found, repairing them',
    'state.updateNeeded': 'A game update is available',
    'state.ready': 'Ready to play',
    'state.resumable': 'The installation was interrupted — it continues where it stopped',
    'state.resumableUpdate': 'The update was interrupted — it continues where it stopped',
    'state.leftoverFiles': 'Not installed — files of the game remain in its folder',
    'state.leftoverHint': 'Uninstall, in the menu beside the main button, removes them.',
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
    'state.packageDropped': 'The pre-downloaded update was damaged and has been removed. Press Update to download it again.',
    'state.repairChecking': 'Repair: checking game files',
    'state.verifyChecking': 'Verifying game files',
    'state.repairDownloading': 'Repair: downloading damaged files',
    'state.starting': 'Checking for updates and starting the game…',
    'state.running': 'The game is running',
    'state.uninstalling': 'Uninstalling…',
    'state.unknown': 'Unknown game state ({state})',
    'state.gameClosed': 'The game has closed.',

    'phase.download': 'Downloading', 'phase.unpack': 'Unpacking', 'phase.package': 'Installing update',
    'phase.update': 'Downloading the update',
    'phase.check': 'Checking files', 'phase.repairDownload': 'Downloading damaged files again',
    'progress.bytes': '{cur} of {total}', 'progress.bytesDownloaded': '{cur} of {total} downloaded',
    'progress.bytesDone': '{cur} of {total}', 'progress.bytesChecked': '{cur} of {total} checked',
    'progress.preparing': 'Preparing…',
    'progress.speed': '{speed}', 'progress.speedWaiting': 'Waiting for data…',
    'progress.eta': '{time} left',
    'phase.readList': 'Reading the list of game files', 'phase.checkPackages': 'Checking the downloaded update',
    'phase.removePackages': 'Removing the installed update packages', 'phase.countFiles': 'Counting the game files',
    'phase.removeFiles': 'Removing game files', 'phase.updateFiles': 'Updating game files',
    'progress.filesChecked': '{cur} of {total} files checked',
    'progress.packagesChecked': '{cur} of {total} packages checked',
    'progress.packagesRemoved': '{cur} of {total} packages removed',
    'progress.filesRemoved': '{cur} of {total} files removed',
    'progress.filesUpdated': '{cur} of {total} files updated',
    'time.hm': '{h} h {m} min', 'time.ms': '{m} min {s} s', 'time.s': '{s} s',

    'install.title': 'Install Ostralin', 'install.folder': 'Install folder', 'install.change': 'Change…',
    'install.required': 'Size on disk', 'install.free': 'Free space', 'install.already': 'Already installed?',
    'install.locate': 'Locate the game folder', 'install.confirm': 'Install',
    'install.noSpace': 'There is not enough free space on this drive.',

    'uninstall.title': 'Uninstall Ostralin?',
    'uninstall.text': 'All game files in the install folder will be removed. Your launcher settings stay.',
    'uninstall.confirm': 'Uninstall',
    'restart.title': 'The game is running',
    'restart.text': 'Start it again? The running game is ended first, and unsaved progress is lost.',
    'restart.confirm': 'End and start again', 'restart.keep': 'Keep playing',

    'lupdate.title': 'A new launcher version is ready',
    'lupdate.text': 'The launcher will close, update itself and start again.',
    'lupdate.later': 'Later', 'lupdate.now': 'Update now',

    'settings.title': 'Settings', 'settings.language': 'Language', 'settings.speed': 'Download speed limit',
    'settings.close': 'When I close the window', 'settings.closeTray': 'Keep running in the tray (minimise when no tray is available)',
    'settings.closeQuit': 'Quit the launcher', 'settings.autostart': 'Start with the desktop session',
    'settings.graphics': 'Graphics API', 'settings.recommended': 'recommended', 'settings.folder': 'Game folder',
    'settings.open': 'Open', 'settings.locate': 'Locate…', 'settings.about': 'Launcher',
    'settings.version': 'Version', 'settings.checkLauncher': 'Check for launcher update',
    'settings.speedRange': 'From {min} to {max} MB/s (1 MB = 1,048,576 bytes)',
    'settings.speedRefused': 'Enter a whole number from {min} to {max}. The limit was not changed.',

    'folder.title': 'Move the game to another folder?',
    'folder.text': 'Ostralin is installed in the folder below. In the new folder the game will be downloaded again ({size}). The files in the current folder stay where they are; uninstall first if you want them removed.',
    'folder.textNoSize': 'Ostralin is installed in the folder below. In the new folder the whole game will be downloaded again. The files in the current folder stay where they are; uninstall first if you want them removed.',
    'folder.confirm': 'Choose new folder',

    'quit.title': 'Quit the launcher?',
    'quit.download': 'The game is still being downloaded. Quitting stops the download.',
    'quit.update': 'The game is still being updated. Quitting stops the update.',
    'quit.package': 'The update is still being installed. Quitting stops it.',
    'quit.repair': 'The game is still being repaired. Quitting stops the repair.',
    'quit.verify': 'The game files are still being verified. Quitting stops the verification.',
    'quit.predownload': 'The next version is still being pre-downloaded. Quitting stops it.',
    'quit.hint': 'It continues from where it stopped the next time you start the launcher.',
    'quit.keep': 'Keep running', 'quit.confirm': 'Quit',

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
    'pre.partial': 'Part of the next version is already downloaded ({done} of {size}). Resume to finish it.',
    'pre.failed.disk': 'The pre-download stopped: the files could not be written. Check the free space and that the game folder may be written to, then press Retry.',
    'pre.failed.network': 'The pre-download stopped because of a network problem. Check your connection, then press Retry.',
    'pre.failed.server': 'The pre-download stopped: the download server answered with an error. Try again later with Retry.',
    'pre.failed.validation': 'Some pre-downloaded files were damaged. Press Retry to download them again.',

    'banner.offline': 'You are offline. Some features are unavailable.',
    'banner.noBridge': 'The launcher is not connected to this page.',

    'action.play': 'start the game', 'action.update': 'start the update', 'action.reconnect': 'reconnect',
    'action.download': 'start the download', 'action.pause': 'pause', 'action.resume': 'resume',
    'action.install': 'install the update', 'action.repair': 'start the repair', 'action.verify': 'start the verification',
    'action.readFolder': 'read the game folder', 'action.chooseFolder': 'change the game folder',
    'action.locate': 'locate the game', 'action.openFolder': 'open the game folder',
    'action.checkUpdate': 'check for updates', 'action.uninstall': 'uninstall', 'action.predownload': 'pre-download',
    'action.readSettings': 'read the settings', 'action.saveSettings': 'save the setting',
    'action.checkLauncher': 'check for a launcher update', 'action.updateLauncher': 'update the launcher',
    'action.minimize': 'minimise the window', 'action.close': 'close the window',

    'error.failed': 'Could not {action}',
    'error.timeout': 'The launcher did not answer in time. Try again; restart the launcher if it keeps happening.',
    'error.noBridge': 'The launcher is not connected to this page. Restart the launcher.',
    'error.code': '(error code {code})',
    'error.poll': 'Progress is not available right now. {detail}',
    'error.download.disk': 'The game files could not be written. Check the free space and that the game folder may be written to, then press Retry.',
    'error.download.limit': 'The system ran out of open files or memory, so the game files could not be opened. Close other programs or restart the launcher, then press Retry.',
    'error.download.network': 'The download was interrupted by a network problem. Check your connection, then press Retry.',
    'error.download.server': 'The download server answered with an error. Try again later, then press Retry.',
    'error.download.validation': 'Some downloaded files were damaged. Press Retry to download them again.',
    'error.download.other': 'The download stopped unexpectedly (error code {code}). Press Retry to continue.',
    'error.net.connect': 'Check your internet connection, then press Retry.',
    'error.net.timeout': 'The game server did not answer in time. Check your connection, then press Retry.',
    'error.net.dns': 'The game server’s address could not be found. Check your internet connection, then press Retry.',
    'error.net.server': 'The game server is not answering properly right now. Try again in a few minutes.',
    'error.reply.savePath': 'The new folder could not be saved. Choose a folder you may write to.',
    'error.reply.badArgument': 'The launcher did not accept this value. Try again; restart the launcher if it keeps happening.',
    'error.reply.refused': 'The launcher cannot do this right now. Wait a moment and try again.',
    'error.reply.noLauncherUpdate': 'The new launcher version cannot be downloaded right now. Try again later.',
    'error.reply.notSupported': 'This launcher version cannot do this. Update the launcher.',
    'error.reply.invalidConfig': 'The game server sent an answer the launcher cannot use. Try again later.',
    'error.reply.stale': 'A newer request is already on its way. Wait a moment.',
    'error.reply.unknown': 'Something went wrong. Try again; restart the launcher if it keeps happening.',
    'error.reply.notAFolder': 'This folder does not exist: {path}. Install the game there, or choose another folder in Settings.',
    'error.reply.noFolderOpener': 'No program for opening folders was found on this computer. Open the folder yourself: {path}',
    'error.start.missing': 'The game’s program file is missing. Repair the game, then press Play (error code {code}).',
    'error.start.denied': 'The game’s program is not allowed to run. Check the game folder’s permissions or repair the game (error code {code}).',
    'error.start.broken': 'The game’s program file is damaged. Repair the game, then press Play (error code {code}).',
    'error.start.other': 'Repair the game or press Play to try again.',
    'error.package': 'The update package could not be installed. Try again.',
    'error.repair': 'Some files could not be repaired. Check your connection and try again.',
    'error.uninstall': 'Some files could not be removed.',

    'toast.saved': 'Setting saved',
    'toast.stillOffline': 'Still no connection to the server',
    'toast.downloadDone': 'Installation complete — ready to play',
    'toast.packageDone': 'Update installed',
    'toast.verifyDone': 'All game files are intact',
    'toast.verifyRepaired': 'Damaged game files were found and repaired',
    'toast.repairedText': '{size} downloaded again.',
    'toast.repairedFile': '1 file repaired', 'toast.repairedFiles': '{count} files repaired',
    'toast.repairedSize': '({size} downloaded again).',
    'toast.repairDone': 'Repair complete',
    'toast.repairNothing': 'No damaged files were found',
    'toast.updateDone': 'Update complete',
    'toast.verifyFailed': 'Verification failed',
    'toast.repairFailed': 'Repair failed',
    'toast.locateFound': 'Game found',
    'toast.locateMissing': 'No game was found in this folder',
    'toast.checkingUpdate': 'Checking for a game update…',
    'toast.updateAvailable': 'Game update available',
    'toast.updateAvailableText': 'Press Update to get the new version.',
    'toast.packageAvailable': 'Game update ready to install',
    'toast.packageAvailableText': 'Press Install update to install the pre-downloaded version.',
    'toast.upToDate': 'The game is up to date',
    'toast.closeGameFirst': 'Close the game before uninstalling',
    'toast.uninstalled': 'Ostralin was uninstalled',
    'toast.uninstallFailed': 'Uninstall failed',
    'toast.startFailed': 'The game could not be started',
    'toast.notice': 'Notice',
    'toast.predownloadDone': 'Pre-download complete',
    'toast.checkingLauncher': 'Checking for a launcher update…',
    'toast.launcherUpToDate': 'The launcher is up to date',
    'toast.launcherUpdating': 'Updating the launcher…',
    'main.resumeRepair': 'Resume repair',
    'state.resumableRepair': 'The repair was interrupted — it continues where it stopped',
    'toast.settingsReset': 'The launcher’s settings could not be read and were reset',
    'toast.settingsResetCopy': 'The damaged file was kept as {path}',
    'toast.settingsUnsaved': 'The launcher’s settings cannot be saved',
    'toast.settingsUnsavedPath': 'Changes are not kept: {path} cannot be written',

    // Another run holds the game folder: what the launcher is busy with.
    'main.checkingUpdate': 'Checking for updates', 'state.checkingUpdate': 'Checking for a game update…',
    'toast.busy': 'The launcher is busy',
    'busy.updateCheck': 'It is checking for a game update. Try again once the check has finished.',
    'busy.gameCheck': 'It is checking the game files. Try again once the check has finished.',
    'busy.download': 'It is installing the game. Try again once the install has finished.',
    'busy.repair': 'It is repairing the game. Try again once the repair has finished.',
    'busy.verify': 'It is verifying the game files. Try again once the verification has finished.',
    'busy.preDownload': 'It is pre-downloading the next version. Try again once the pre-download has finished or is paused.',
    'busy.packageInstall': 'It is installing the update. Try again once the install has finished.',
    'busy.uninstall': 'It is uninstalling the game. Try again once the uninstall has finished.',
    'busy.other': 'Another task is using the game folder. Try again once it has finished.'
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
    'main.paused': '已暂停', 'main.failed': '已停止', 'main.resumeRun': '继续', 'main.retry': '重试',
    'main.updating': '更新中', 'main.resumeUpdate': '继续更新',

    'state.checking': '正在检查游戏文件…',
    'state.notInstalled': '未安装',
    'state.configFailed': '无法连接游戏服务器',
    'state.updating': '正在更新游戏',
    'state.updatingTo': '正在更新到 {version}',
    'state.verifyRepairing': '校验：发现损坏的文件，正在修复',
    'state.updateNeeded': '有可用的游戏更新',
    'state.ready': '准备就绪',
    'state.resumable': '安装已中断，将从中断处继续',
    'state.resumableUpdate': '更新已中断，将从中断处继续',
    'state.leftoverFiles': '未安装，游戏目录中仍有游戏文件',
    'state.leftoverHint': '主按钮旁“更多”中的“卸载”可删除这些文件。',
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
    'state.packageDropped': '预下载的更新已损坏并已删除。点击"更新"重新下载。',
    'state.repairChecking': '修复：正在检查游戏文件',
    'state.verifyChecking': '正在校验游戏文件',
    'state.repairDownloading': '修复：正在下载损坏的文件',
    'state.starting': '正在检查更新并启动游戏…',
    'state.running': '游戏运行中',
    'state.uninstalling': '正在卸载…',
    'state.unknown': '未知的游戏状态（{state}）',
    'state.gameClosed': '游戏已退出。',

    'phase.download': '下载中', 'phase.unpack': '解压中', 'phase.package': '安装更新',
    'phase.update': '下载更新',
    'phase.check': '检查文件', 'phase.repairDownload': '重新下载损坏的文件',
    'progress.bytes': '{cur} / {total}', 'progress.bytesDownloaded': '已下载 {cur} / {total}',
    'progress.bytesDone': '{cur} / {total}', 'progress.bytesChecked': '已检查 {cur} / {total}',
    'progress.preparing': '准备中…',
    'progress.speed': '{speed}', 'progress.speedWaiting': '等待数据…',
    'progress.eta': '剩余 {time}',
    'phase.readList': '正在读取游戏文件列表', 'phase.checkPackages': '正在检查已下载的更新',
    'phase.removePackages': '正在删除已安装的更新包', 'phase.countFiles': '正在统计游戏文件',
    'phase.removeFiles': '正在删除游戏文件', 'phase.updateFiles': '正在更新游戏文件',
    'progress.filesChecked': '已检查 {cur} / {total} 个文件',
    'progress.packagesChecked': '已检查 {cur} / {total} 个更新包',
    'progress.packagesRemoved': '已删除 {cur} / {total} 个更新包',
    'progress.filesRemoved': '已删除 {cur} / {total} 个文件',
    'progress.filesUpdated': '已更新 {cur} / {total} 个文件',
    'time.hm': '{h} 小时 {m} 分', 'time.ms': '{m} 分 {s} 秒', 'time.s': '{s} 秒',

    'install.title': '安装 Ostralin', 'install.folder': '安装目录', 'install.change': '更改…',
    'install.required': '占用空间', 'install.free': '可用空间', 'install.already': '已经安装过？',
    'install.locate': '定位游戏目录', 'install.confirm': '安装',
    'install.noSpace': '该磁盘的可用空间不足。',

    'uninstall.title': '确定卸载 Ostralin？',
    'uninstall.text': '安装目录中的所有游戏文件都将被删除，启动器设置会保留。',
    'uninstall.confirm': '卸载',
    'restart.title': '游戏正在运行',
    'restart.text': '要重新启动游戏吗？正在运行的游戏会先被结束，未保存的进度将会丢失。',
    'restart.confirm': '结束并重新启动', 'restart.keep': '继续游戏',

    'lupdate.title': '启动器有新版本',
    'lupdate.text': '启动器将关闭、完成更新后重新启动。',
    'lupdate.later': '稍后', 'lupdate.now': '立即更新',

    'settings.title': '设置', 'settings.language': '语言', 'settings.speed': '下载限速',
    'settings.close': '关闭窗口时', 'settings.closeTray': '最小化到托盘继续运行（无托盘时最小化窗口）',
    'settings.closeQuit': '退出启动器', 'settings.autostart': '登录桌面时自动启动',
    'settings.graphics': '图形接口', 'settings.recommended': '推荐', 'settings.folder': '游戏目录',
    'settings.open': '打开', 'settings.locate': '定位…', 'settings.about': '启动器',
    'settings.version': '版本', 'settings.checkLauncher': '检查启动器更新',
    'settings.speedRange': '范围 {min}–{max} MB/s（1 MB = 1,048,576 字节）',
    'settings.speedRefused': '请输入 {min} 到 {max} 之间的整数。限速未更改。',

    'folder.title': '将游戏移到其他目录？',
    'folder.text': 'Ostralin 已安装在下面的目录中。在新目录中需要重新下载游戏（{size}）。当前目录中的文件会保留；如需删除，请先卸载。',
    'folder.textNoSize': 'Ostralin 已安装在下面的目录中。在新目录中需要重新下载整个游戏。当前目录中的文件会保留；如需删除，请先卸载。',
    'folder.confirm': '选择新目录',

    'quit.title': '退出启动器？',
    'quit.download': '游戏仍在下载中，退出将停止下载。',
    'quit.update': '游戏仍在更新中，退出将停止更新。',
    'quit.package': '更新仍在安装中，退出将停止安装。',
    'quit.repair': '游戏仍在修复中，退出将停止修复。',
    'quit.verify': '游戏文件仍在校验中，退出将停止校验。',
    'quit.predownload': '新版本仍在预下载中，退出将停止预下载。',
    'quit.hint': '下次启动启动器时会从中断处继续。',
    'quit.keep': '继续运行', 'quit.confirm': '退出',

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
    'pre.partial': '新版本已下载一部分（{done} / {size}）。点击"继续"完成下载。',
    'pre.failed.disk': '预下载已停止：无法写入文件。请检查磁盘空间以及游戏目录是否可写入，然后点击"重试"。',
    'pre.failed.network': '网络问题导致预下载中断。请检查网络连接，然后点击"重试"。',
    'pre.failed.server': '预下载已停止：下载服务器返回了错误。请稍后点击"重试"。',
    'pre.failed.validation': '部分预下载的文件已损坏。点击"重试"重新下载。',

    'banner.offline': '当前处于离线状态，部分功能不可用。',
    'banner.noBridge': '启动器未与本页面连接。',

    'action.play': '启动游戏', 'action.update': '开始更新', 'action.reconnect': '重新连接',
    'action.download': '开始下载', 'action.pause': '暂停', 'action.resume': '继续',
    'action.install': '安装更新', 'action.repair': '开始修复', 'action.verify': '开始校验',
    'action.readFolder': '读取游戏目录', 'action.chooseFolder': '更改游戏目录',
    'action.locate': '定位游戏', 'action.openFolder': '打开游戏目录',
    'action.checkUpdate': '检查更新', 'action.uninstall': '卸载', 'action.predownload': '预下载',
    'action.readSettings': '读取设置', 'action.saveSettings': '保存设置',
    'action.checkLauncher': '检查启动器更新', 'action.updateLauncher': '更新启动器',
    'action.minimize': '最小化窗口', 'action.close': '关闭窗口',

    'error.failed': '无法{action}',
    'error.timeout': '启动器未及时响应。请重试；如果问题持续，请重新启动启动器。',
    'error.noBridge': '启动器未与本页面连接，请重新启动启动器。',
    'error.code': '（错误代码 {code}）',
    'error.poll': '暂时无法获取进度。{detail}',
    'error.download.disk': '无法写入游戏文件。请检查磁盘空间以及游戏目录是否可写入，然后点击"重试"。',
    'error.download.limit': '系统可打开的文件数或内存已用尽，无法打开游戏文件。请关闭其他程序或重新启动启动器，然后点击"重试"。',
    'error.download.network': '网络问题导致下载中断。请检查网络连接，然后点击"重试"。',
    'error.download.server': '下载服务器返回了错误。请稍后再试，然后点击"重试"。',
    'error.download.validation': '部分下载的文件已损坏。点击"重试"重新下载。',
    'error.download.other': '下载意外停止（错误代码 {code}）。点击"重试"继续。',
    'error.net.connect': '请检查网络连接，然后点击"重试"。',
    'error.net.timeout': '游戏服务器未及时响应。请检查网络连接，然后点击"重试"。',
    'error.net.dns': '找不到游戏服务器的地址。请检查网络连接，然后点击"重试"。',
    'error.net.server': '游戏服务器暂时无法正常响应，请几分钟后再试。',
    'error.reply.savePath': '无法保存新目录，请选择一个可以写入的目录。',
    'error.reply.badArgument': '启动器未接受该值。请重试；如果问题持续，请重新启动启动器。',
    'error.reply.refused': '启动器暂时无法执行此操作，请稍后重试。',
    'error.reply.noLauncherUpdate': '暂时无法下载新版启动器，请稍后再试。',
    'error.reply.notSupported': '当前版本的启动器不支持此操作，请更新启动器。',
    'error.reply.invalidConfig': '游戏服务器返回的内容无法使用，请稍后再试。',
    'error.reply.stale': '新的请求已在进行中，请稍候。',
    'error.reply.unknown': '出现问题。请重试；如果问题持续，请重新启动启动器。',
    'error.reply.notAFolder': '该目录不存在：{path}。请先在此安装游戏，或在"设置"中选择其他目录。',
    'error.reply.noFolderOpener': '本机没有可以打开目录的程序。请手动打开该目录：{path}',
    'error.start.missing': '游戏程序文件缺失。请修复游戏后再点击"开始游戏"（错误代码 {code}）。',
    'error.start.denied': '没有权限启动游戏程序。请检查游戏目录的权限或修复游戏（错误代码 {code}）。',
    'error.start.broken': '游戏程序文件已损坏。请修复游戏后再点击"开始游戏"（错误代码 {code}）。',
    'error.start.other': '请修复游戏，或点击"开始游戏"重试。',
    'error.package': '更新包安装失败，请重试。',
    'error.repair': '部分文件未能修复，请检查网络后重试。',
    'error.uninstall': '部分文件未能删除。',

    'toast.saved': '设置已保存',
    'toast.stillOffline': '仍无法连接服务器',
    'toast.downloadDone': '安装完成，可以开始游戏了',
    'toast.packageDone': '更新已安装',
    'toast.verifyDone': '游戏文件完好',
    'toast.verifyRepaired': '发现损坏的游戏文件，已修复',
    'toast.repairedText': '重新下载了 {size}。',
    'toast.repairedFile': '已修复 1 个文件', 'toast.repairedFiles': '已修复 {count} 个文件',
    'toast.repairedSize': '（重新下载了 {size}）。',
    'toast.repairDone': '修复完成',
    'toast.repairNothing': '没有发现损坏的文件',
    'toast.updateDone': '更新完成',
    'toast.verifyFailed': '校验失败',
    'toast.repairFailed': '修复失败',
    'toast.locateFound': '已找到游戏',
    'toast.locateMissing': '该目录中没有找到游戏',
    'toast.checkingUpdate': '正在检查游戏更新…',
    'toast.updateAvailable': '有可用的游戏更新',
    'toast.updateAvailableText': '点击"更新"获取新版本。',
    'toast.packageAvailable': '游戏更新可以安装了',
    'toast.packageAvailableText': '点击"安装更新"安装已预下载的版本。',
    'toast.upToDate': '游戏已是最新版本',
    'toast.closeGameFirst': '请先关闭游戏再卸载',
    'toast.uninstalled': 'Ostralin 已卸载',
    'toast.uninstallFailed': '卸载失败',
    'toast.startFailed': '游戏无法启动',
    'toast.notice': '提示',
    'toast.predownloadDone': '预下载完成',
    'toast.checkingLauncher': '正在检查启动器更新…',
    'toast.launcherUpToDate': '启动器已是最新版本',
    'toast.launcherUpdating': '正在更新启动器…',
    'main.resumeRepair': '继续修复',
    'state.resumableRepair': '修复已中断，将从中断处继续',
    'toast.settingsReset': '启动器设置无法读取，已重置',
    'toast.settingsResetCopy': '损坏的文件已保存为 {path}',
    'toast.settingsUnsaved': '启动器设置无法保存',
    'toast.settingsUnsavedPath': '更改不会被保存：{path} 无法写入',

    // Another run holds the game folder: what the launcher is busy with.
    'main.checkingUpdate': '检查更新中', 'state.checkingUpdate': '正在检查游戏更新…',
    'toast.busy': '启动器正忙',
    'busy.updateCheck': '正在检查游戏更新。检查结束后再试一次。',
    'busy.gameCheck': '正在检查游戏文件。检查结束后再试一次。',
    'busy.download': '正在安装游戏。安装结束后再试一次。',
    'busy.repair': '正在修复游戏。修复结束后再试一次。',
    'busy.verify': '正在校验游戏文件。校验结束后再试一次。',
    'busy.preDownload': '正在预下载下一版本。预下载结束或暂停后再试一次。',
    'busy.packageInstall': '正在安装更新。安装结束后再试一次。',
    'busy.uninstall': '正在卸载游戏。卸载结束后再试一次。',
    'busy.other': '另一项任务正在使用游戏文件夹。它结束后再试一次。'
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
    '热': '熱', '换': '換', '围': '圍', '数': '數', '并': '並', '务': '務', '径': '徑', '执': '執', '谓': '謂', '协': '協',
    '统': '統', '尽': '盡', '与': '與',
    '议': '議', '实': '實', '则': '則', '认': '認', '么': '麼', '变': '變', '简': '簡', '转': '轉', '仅': '僅',
    '机': '機', '节': '節', '暂': '暫', '项': '項', '夹': '夾'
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
