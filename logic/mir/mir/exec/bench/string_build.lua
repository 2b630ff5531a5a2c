-- String building: 200 rounds of 500 appends of "ab"; the lengths summed.
function run()
  local total = 0
  for r = 1, 200 do
    local s = ""
    for i = 1, 500 do
      s = s .. "ab"
    end
    total = total + #s
  end
  return total
end
if not BENCH then print(run()) end
