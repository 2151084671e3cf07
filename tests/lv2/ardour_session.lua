-- Ardour's headless Lua interpreter (ardour7-lua) driving a session with
-- the plug-in on a track, on Ardour's dummy backend. The shell scripts beside
-- it read what it prints; every line they read starts with a word of its own.
--
--   ardour_session.lua add DIR NAME URI LABEL=VALUE...
--       opens the session, adds an audio track with as many channels as the
--       session's master bus, puts the plug-in first on it, sets its controls
--       (by their labels) and saves.
--   ardour_session.lua show DIR NAME [LABEL=VALUE...]
--       opens the session, prints the track's regions, the plug-in's input
--       controls and the FFT length it analyses at once it has run a while,
--       then sets the controls given and saves again (the plug-in writes its
--       state anew).

local mode, dir, name = arg[1], arg[2], arg[3]

local function fail(message)
	print("FAIL: " .. message)
	close_session()
	os.exit(1)
end

local session = load_session(dir, name)
if not session then
	print("FAIL: Ardour could not open " .. dir)
	os.exit(1)
end

-- The plug-in's control ports in Ardour's order, inputs and outputs, each as
-- the index LuaAPI's parameter calls take and its label.
local function controls(insert)
	local plugin = insert:plugin(0)
	local list = {}
	local n = 0
	for port = 0, plugin:parameter_count() - 1 do
		if plugin:parameter_is_control(port) then
			list[#list + 1] = { index = n, label = plugin:parameter_label(port), input = plugin:parameter_is_input(port) }
			n = n + 1
		end
	end
	return list
end

-- Sets the input controls named LABEL=VALUE in arg[first] and after.
local function set_controls(proc, insert, first)
	for k = first, #arg do
		local label, value = arg[k]:match("^(.-)=(.*)$")
		local found = false
		for _, c in ipairs(controls(insert)) do
			if c.input and c.label == label then
				if not ARDOUR.LuaAPI.set_processor_param(proc, c.index, tonumber(value)) then
					fail("Ardour refused " .. label .. " = " .. value)
				end
				found = true
			end
		end
		if not found then fail("no input control labelled '" .. label .. "'") end
	end
end

-- The track's first processor that is a Tamrisk 3D, and its insert.
local function find_insert(track)
	local i = 0
	while true do
		local proc = track:nth_plugin(i)
		if proc:isnil() then return nil end
		local insert = proc:to_insert()
		if not insert:isnil() and insert:plugin(0):get_info().unique_id:find("^urn:tamrisk3d:") then
			return proc, insert
		end
		i = i + 1
	end
end

local function only_track()
	local found = {}
	for track in Session:get_tracks():iter() do found[#found + 1] = track end
	if #found ~= 1 then fail("the session holds " .. #found .. " tracks, not one") end
	return found[1]
end

if mode == "add" then
	local uri = arg[4]
	local channels = Session:master_out():n_inputs():n_audio()
	local list = Session:new_audio_track(channels, channels, nil, 1, "Tamrisk", ARDOUR.PresentationInfo.max_order,
		ARDOUR.TrackMode.Normal, true)
	if list:size() ~= 1 then fail("no track") end
	local track = list:front()
	local proc = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
	if proc:isnil() then fail("Ardour does not know the plug-in " .. uri) end
	if track:add_processor_by_index(proc, 0, nil, true) ~= 0 then fail("the track did not take the plug-in") end
	set_controls(proc, proc:to_insert(), 5)
	Session:save_state("", false, false, false, false, false)
	print("added " .. uri .. " on " .. channels .. " channels")
elseif mode == "show" then
	local track = only_track()
	local playlist = track:to_track():playlist()
	print("regions " .. playlist:n_regions())
	for region in playlist:region_list():iter() do
		print("region " .. region:position():samples() .. " " .. region:length():samples())
	end
	local proc, insert = find_insert(track)
	if not proc then fail("the track holds no Tamrisk 3D") end
	print("plugin " .. insert:plugin(0):get_info().unique_id)
	-- Ardour runs a track's plug-ins while the transport stands; the
	-- worker carries out the restored FFT length within a few cycles, and
	-- a loaded machine gets ten seconds for them.
	local wanted, analysed
	for _, c in ipairs(controls(insert)) do
		if c.label == "FFT len " and c.input then wanted = c.index end
		if c.label == "FFT len analysed" and not c.input then analysed = c.index end
	end
	if not wanted or not analysed then fail("the plug-in has no FFT length control and output") end
	for _ = 1, 100 do
		sleep(0.1)
		if ARDOUR.LuaAPI.get_plugin_insert_param(insert, analysed) == ARDOUR.LuaAPI.get_plugin_insert_param(insert, wanted) then
			break
		end
	end
	for _, c in ipairs(controls(insert)) do
		local value = ARDOUR.LuaAPI.get_plugin_insert_param(insert, c.index)
		print((c.input and "control " or "output ") .. c.label .. "=" .. string.format("%.17g", value))
	end
	set_controls(proc, insert, 4)
	Session:save_state("", false, false, false, false, false)
else
	fail("unknown mode " .. tostring(mode))
end
close_session()
